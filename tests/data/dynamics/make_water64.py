#!/usr/bin/env python3
"""Writes water64.sle/.xyz: 64 flexible SPC waters (O-H 1.012 Å, H-O-H 113.24°,
charges of the hexamer fixture, no polarizability) on a 4 x 4 x 4 lattice of
3.1 Å in a periodic cube of 12.4 Å (about 1 g/cm³), each water turned by a
seeded random rotation so that the box carries no ordered dipole; a rotation
that brings a hydrogen within 1.7 Å of an atom of a water already placed
(minimum image) is drawn again."""
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from make_water_box import random_quaternion, rotate, write_box  # noqa: E402

rng = random.Random(26)
n, a = 4, 3.1
r0, half = 1.012, math.radians(113.24) / 2
L = n * a
recs, xyz, bonds = [], [], []


def rotation():
    # The quaternion's components in the order (x, y, z, w).
    x, y, z, w = random_quaternion(rng)
    return (w, x, y, z)


def close(p, placed):
    for q in placed:
        d = [(p[c] - q[c] + L / 2) % L - L / 2 for c in range(3)]
        if d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 1.7 * 1.7:
            return True
    return False


placed, placed_h = [], []
k = 0
for i in range(n):
    for j in range(n):
        for l in range(n):
            o = [a * i - 6.2 + 1.55, a * j - 6.2 + 1.55, a * l - 6.2 + 1.55]
            local = [(r0 * math.sin(half), r0 * math.cos(half), 0.0), (-r0 * math.sin(half), r0 * math.cos(half), 0.0)]
            for attempt in range(10000):
                q = rotation()
                hs = [[o[c] + v for c, v in enumerate(rotate(q, h))] for h in local]
                if not any(close(h, placed) for h in hs) and not close(o, placed_h):
                    break
            placed += [o] + hs
            placed_h += hs
            base = 3 * k + 1
            recs += ["8 OT 10 15.999 -0.658 -0.658 0.0 OH2 WAT %d %d TIP" % (base, k + 1),
                     "1 HT 21 1.008 0.329 0.329 0.0 H1 WAT %d %d TIP" % (base + 1, k + 1),
                     "1 HT 21 1.008 0.329 0.329 0.0 H2 WAT %d %d TIP" % (base + 2, k + 1)]
            xyz += [("OH2", o), ("H1", hs[0]), ("H2", hs[1])]
            bonds += [(base, base + 1), (base, base + 2)]
            k += 1

write_box("water64", "64 flexible SPC waters in a periodic cube", L, recs, bonds, xyz, edge_digits=4, width=12)
