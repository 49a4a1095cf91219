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
import random

def write(name, title, edge, atoms, bonds, xyz):
    cells = max(1, int(edge // 5.0))
    with open(name + ".sle", "w") as f:
        f.write(title + "\n")
        f.write(f"xyz  -  periodique  {edge:.4f}  {edge:.4f}  {edge:.4f}  {cells}  {cells}  {cells}\n---\n")
        f.write(f"Number of atoms : {len(atoms):8d}\n---\n")
        f.write("".join(r + "\n" for r in atoms))
        f.write(f"bonds\n---\nNumber of bonds :   {len(bonds):8d}\n---\n")
        flat = [x for b in bonds for x in b]
        for s in range(0, len(flat), 8):
            f.write("".join(f"{x:8d}" for x in flat[s:s + 8]) + "\n")
    with open(name + ".xyz", "w") as f:
        f.write(title + ", coordinates in A\n")
        for nm, (x, y, z) in xyz:
            f.write(f"{nm:<4s} {x:12.6f} {y:12.6f} {z:12.6f}\n")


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


def rotate(q, v):
    w, x, y, z = q
    m = [[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
         [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
         [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]]
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]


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
                u1, u2, u3 = rng.random(), rng.random(), rng.random()
                a, b = math.sqrt(1 - u1), math.sqrt(u1)
                q = (a * math.sin(2 * math.pi * u2), a * math.cos(2 * math.pi * u2),
                     b * math.sin(2 * math.pi * u3), b * math.cos(2 * math.pi * u3))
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
