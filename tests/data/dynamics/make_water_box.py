#!/usr/bin/env python3
"""Writes water64.sle/.xyz: 64 flexible SPC waters (O-H 1.012 Å, H-O-H 113.24°,
charges of the hexamer fixture, no polarizability) on a 4 x 4 x 4 lattice of
3.1 Å in a periodic cube of 12.4 Å (about 1 g/cm³), each water turned by a
seeded random rotation so that the box carries no ordered dipole; a rotation
that brings a hydrogen within 1.7 Å of an atom of a water already placed
(minimum image) is drawn again."""
import math
import random

random.seed(26)
n, a = 4, 3.1
r0, half = 1.012, math.radians(113.24) / 2
recs, xyz, bonds = [], [], []


def rotation():
    # Uniform random rotation from a unit quaternion.
    u1, u2, u3 = random.random(), random.random(), random.random()
    q = (math.sqrt(1 - u1) * math.sin(2 * math.pi * u2), math.sqrt(1 - u1) * math.cos(2 * math.pi * u2),
         math.sqrt(u1) * math.sin(2 * math.pi * u3), math.sqrt(u1) * math.cos(2 * math.pi * u3))
    x, y, z, w = q
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]


L = n * a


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
                rot = rotation()
                hs = [[o[c] + sum(rot[c][d] * v[d] for d in range(3)) for c in range(3)] for v in local]
                if not any(close(h, placed) for h in hs) and not close(o, placed_h):
                    break
            placed += [o] + hs
            placed_h += hs
            base = 3 * k + 1
            recs += ["8 OT 10 15.999 -0.658 -0.658 0.0 OH2 WAT %d %d TIP" % (base, k + 1),
                     "1 HT 21 1.008 0.329 0.329 0.0 H1 WAT %d %d TIP" % (base + 1, k + 1),
                     "1 HT 21 1.008 0.329 0.329 0.0 H2 WAT %d %d TIP" % (base + 2, k + 1)]
            xyz += [("OH2", o), ("H1", hs[0]), ("H2", hs[1])]
            bonds += [base, base + 1, base, base + 2]
            k += 1

with open("water64.sle", "w") as f:
    f.write("64 flexible SPC waters in a periodic cube\nxyz  -  periodique  12.4  12.4  12.4  2  2  2\n---\n")
    f.write("Number of atoms :  %6d\n---\n" % len(recs))
    f.write("".join(r + "\n" for r in recs))
    f.write("bonds\n---\nNumber of bonds :  %6d\n---\n" % (len(bonds) // 2))
    for s in range(0, len(bonds), 8):
        f.write("".join("%8d" % b for b in bonds[s:s + 8]) + "\n")
with open("water64.xyz", "w") as f:
    f.write("64 flexible SPC waters, coordinates in A\n")
    for name, p in xyz:
        f.write("%-4s %12.6f %12.6f %12.6f\n" % (name, p[0], p[1], p[2]))
