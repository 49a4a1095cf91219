#!/usr/bin/env python3
"""Writes the periodic fixtures of the end-to-end tests (fixed seeds, so that the
same command writes the same files):

- ions: 8 cations (+1 e) and 8 anions (-1 e) at random sites of a 20.5 A cube,
  at least 3.5 A apart (minimum image), without polarizability: a neutral cell of
  point charges whose lattice sum the tests compute directly;
- ions_small: the same ions in a cube of 4 A (scaled positions), too small for any
  real-space cut-off once the list margins are taken off;
- water27: 27 flexible waters in a cube of 12.4 A (oxygens on a 3x3x3 lattice
  4.13 A apart, random orientations; 0.42 g/cm3) at the O-H length and H-O-H
  angle of the spcfw model's minimum (1.012 A, 113.24 deg), for the dynamics tests
  with a 6 A real-space cut-off.
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from make_water_box import random_quaternion, rotate, write_box  # noqa: E402


def write(name, title, edge, atoms, bonds, xyz):
    write_box(name, title, edge, atoms, bonds, xyz, edge_digits=4, width=12)


def ions():
    rng = random.Random(30)
    edge, dmin = 20.5, 3.5
    sites = []
    while len(sites) < 16:
        p = [edge * rng.random() for _ in range(3)]
        ok = True
        for s in sites:
            d = [p[k] - s[k] for k in range(3)]
            d = [c - edge * round(c / edge) for c in d]
            if sum(c * c for c in d) < dmin * dmin:
                ok = False
        if ok:
            sites.append(p)
    atoms, xyz = [], []
    for k, p in enumerate(sites):
        if k % 2 == 0:
            atoms.append(f"6 CT 1 12.011 1.0 1.0 0.0 CP ION {k + 1} {k + 1} CAT")
            xyz.append(("CP", p))
        else:
            atoms.append(f"8 OC 19 15.999 -1.0 -1.0 0.0 OM ION {k + 1} {k + 1} ANI")
            xyz.append(("OM", p))
    write("ions", "eight cation-anion pairs of point charges in a periodic cube of 20.5 A", edge, atoms, [], xyz)
    small = 4.0
    write("ions_small", "the same ions in a periodic cube of 4 A", small, atoms, [],
          [(n, [c * small / edge for c in p]) for n, p in xyz])


def water27():
    rng = random.Random(27)
    edge = 12.4
    roh, ahoh = 1.012, math.radians(113.24)
    frame = [[0.0, 0.0, 0.0], [roh * math.sin(ahoh / 2), 0.0, roh * math.cos(ahoh / 2)],
             [-roh * math.sin(ahoh / 2), 0.0, roh * math.cos(ahoh / 2)]]
    atoms, xyz, bonds = [], [], []
    for i in range(3):
        for j in range(3):
            for k in range(3):
                q = random_quaternion(rng)
                o = [(c + 0.5) * edge / 3 for c in (i, j, k)]
                r = len(atoms) // 3 + 1
                for nm, v, rec in zip(("OH2", "H1", "H2"), frame,
                                      ("8 OT 10 15.999 -0.834 -0.834 0.0", "1 HT 21 1.008 0.417 0.417 0.0",
                                       "1 HT 21 1.008 0.417 0.417 0.0")):
                    n = len(atoms) + 1
                    atoms.append(f"{rec} {nm} WAT {n} {r} TIP")
                    p = rotate(q, v)
                    xyz.append((nm, [o[m] + p[m] for m in range(3)]))
                bonds += [(3 * r - 2, 3 * r - 1), (3 * r - 2, 3 * r)]
    write("water27", "27 flexible waters in a periodic cube of 12.4 A", edge, atoms, bonds, xyz)


if __name__ == "__main__":
    ions()
    water27()
