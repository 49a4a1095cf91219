#!/usr/bin/env python3
"""Writes droplet.sle/.xyz: a sodium ion with four flexible waters at the centre of
a base level of pseudo-particles (type 100) on a shell, for the dynamics of a
solute in a pseudo-particle droplet. Deterministic (fixed seed)."""
import math
import random

random.seed(29)

atoms = []  # (matom, name, type, mass, q, qe, alpha, pdb, seg, resid, x, y, z)
atoms.append((11, "NA", 30, 22.9898, 1.0, 1.0, 0.24, "NA", "ION", 1, 0.0, 0.0, 0.0))

# Four waters, oxygen 2.4 Å from the ion on a tetrahedron, hydrogens pointing away.
tetra = [(1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)]
roh, hoh = 1.0, math.radians(109.47)
for w, d in enumerate(tetra):
    n = math.sqrt(3.0)
    u = [c / n for c in d]
    o = [2.4 * c for c in u]
    # A unit vector perpendicular to u for the molecular plane.
    a = [u[1], -u[0], 0.0] if abs(u[2]) < 0.9 else [0.0, u[2], -u[1]]
    na = math.sqrt(sum(c * c for c in a))
    a = [c / na for c in a]
    half = 0.5 * hoh
    h1 = [o[k] + roh * (math.cos(half) * u[k] + math.sin(half) * a[k]) for k in range(3)]
    h2 = [o[k] + roh * (math.cos(half) * u[k] - math.sin(half) * a[k]) for k in range(3)]
    r = 2 + w
    atoms.append((8, "OT", 10, 15.999, -0.658, -0.658, 0.0, "OH2", "WAT", r, *o))
    atoms.append((1, "HT", 21, 1.008, 0.329, 0.329, 0.0, "H1", "WAT", r, *h1))
    atoms.append((1, "HT", 21, 1.008, 0.329, 0.329, 0.0, "H2", "WAT", r, *h2))

# Base-level pseudo-particles on a shell of 4.6..6.2 Å, at least 3.0 Å apart and
# 3.0 Å from every solute atom.
pp = []
while len(pp) < 22:
    v = [random.gauss(0, 1) for _ in range(3)]
    nv = math.sqrt(sum(c * c for c in v))
    r = random.uniform(4.6, 6.2)
    p = [r * c / nv for c in v]
    if all(math.dist(p, q) >= 3.0 for q in pp) and all(math.dist(p, a[10:13]) >= 3.0 for a in atoms):
        pp.append(p)
for k, p in enumerate(pp):
    atoms.append((-1, "PP", 100, 18.0, 0.0, 0.0, 1.47, "PP", "SOLV", 6 + k, *p))

nat = len(atoms)
bonds = []
for w in range(4):
    o = 2 + 3 * w
    bonds += [(o, o + 1), (o, o + 2)]

with open("droplet.sle", "w") as f:
    f.write("sodium ion with four waters in a base level of pseudo-particles\n")
    f.write("xyz  -  nonperiodique  10.0  10.0  10.0  4  4  4\n---\n")
    f.write(f"Number of atoms : {nat:8d}\n---\n")
    for k, (z, nm, t, m, q, qe, al, pdb, seg, res, *_xyz) in enumerate(atoms):
        rn = {"ION": "SOD", "WAT": "TIP", "SOLV": "PPS"}[seg]
        f.write(f"{z} {nm} {t} {m} {q} {qe} {al} {pdb} {seg} {k + 1} {res} {rn}\n")
    f.write("bond block\n---\n")
    f.write(f"Number of bonds : {len(bonds):10d}\n---\n")
    flat = [i for b in bonds for i in b]
    for k in range(0, len(flat), 8):
        f.write("".join(f"{i:8d}" for i in flat[k:k + 8]) + "\n")

with open("droplet.xyz", "w") as f:
    f.write(f"{nat}\n")
    for (z, nm, *rest) in atoms:
        x, y, zc = rest[-3:]
        f.write(f"{nm} {x:.4f} {y:.4f} {zc:.4f}\n")
