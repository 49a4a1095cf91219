#!/usr/bin/env python3
"""Writes hexamer.sle/.xyz: the cyclic water hexamer of the examples with each
water reshaped to the flexible SPC geometry (O-H 1.012 Å, H-O-H 113.24°) about
its own bisector, so that a run with the spcfw model starts near its internal
minimum. Polarizabilities are zero (the model has none)."""
import math

src = '../../../examples/work/water_hexamer'
sle = open(src + '.sle').read().splitlines()
out = []
for l in sle:
    w = l.split()
    if len(w) == 12 and w[1] in ('OT', 'HT'):
        w[6] = '0.0'
        l = ' '.join(w)
    out.append(l)
out[0] = 'cyclic water hexamer, flexible SPC geometry'
open('hexamer.sle', 'w').write('\n'.join(out) + '\n')

lines = open(src + '.xyz').read().splitlines()
r0, half = 1.012, math.radians(113.24) / 2
res = [lines[0]]
for k in range(6):
    rows = [lines[1 + 3 * k + j].split() for j in range(3)]
    o, h1, h2 = ([float(v) for v in r[1:4]] for r in rows)
    u1 = [a - b for a, b in zip(h1, o)]
    u2 = [a - b for a, b in zip(h2, o)]
    n1 = math.sqrt(sum(c * c for c in u1))
    n2 = math.sqrt(sum(c * c for c in u2))
    u1 = [c / n1 for c in u1]
    u2 = [c / n2 for c in u2]
    bis = [a + b for a, b in zip(u1, u2)]
    nb = math.sqrt(sum(c * c for c in bis))
    bis = [c / nb for c in bis]
    perp = [a - b for a, b in zip(u1, u2)]
    npp = math.sqrt(sum(c * c for c in perp))
    perp = [c / npp for c in perp]
    new1 = [oc + r0 * (math.cos(half) * b + math.sin(half) * p) for oc, b, p in zip(o, bis, perp)]
    new2 = [oc + r0 * (math.cos(half) * b - math.sin(half) * p) for oc, b, p in zip(o, bis, perp)]
    for name, x in (('OH2', o), ('H1', new1), ('H2', new2)):
        res.append('%-4s %12.6f %12.6f %12.6f' % (name, x[0], x[1], x[2]))
open('hexamer.xyz', 'w').write('\n'.join(res) + '\n')
