#!/usr/bin/env python3
"""Writes the structures of the energy-decomposition tests (test force field,
../../ff): three methane molecules without polarizability (a pairwise force
field: charges, repulsion, dispersion only), a water trimer with polarizable
oxygens and the same waters one and two at a time (for masking against
removal), and a hydrogen-bonded N-methylacetamide dimer whose molecules are
split into two residues each (residue numbers 1, 2 and 7, -3)."""
import math

HEADER = "xyz  -  nonperiodique  20.0  20.0  20.0  4  4  4"
ROH, AHOH = 0.9572, math.radians(104.52)


def write(name, title, atoms, bonds):
    """atoms: (z, type name, type, mass, q, alpha, atom name, segment, resid, x)."""
    with open(name + ".sle", "w") as f:
        f.write(title + "\n" + HEADER + "\n---\n")
        f.write(f"Number of atoms : {len(atoms):8d}\n---\n")
        for n, (z, tn, t, m, q, a, an, seg, res, _) in enumerate(atoms, 1):
            f.write(f"{z} {tn} {t} {m} {q} {q} {a} {an} {seg} {n} {res} MOL\n")
        f.write("bond block\n---\n")
        f.write(f"Number of bonds : {len(bonds):10d}\n---\n")
        flat = [v for b in bonds for v in b]
        for k in range(0, len(flat), 8):
            f.write("".join(f"{v:8d}" for v in flat[k:k + 8]) + "\n")
    with open(name + ".xyz", "w") as f:
        f.write(f"{len(atoms)}\n")
        for n, a in enumerate(atoms, 1):
            x = a[9]
            f.write(f"{n} {x[0]:.6f} {x[1]:.6f} {x[2]:.6f}\n")


def methane(c, seg, res):
    r = 1.09
    d = [(1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)]
    at = [(6, "CT", 1, 12.011, -0.24, 0.0, "C", seg, res, c)]
    for v in d:
        s = r / math.sqrt(3.0)
        at.append((1, "HA", 2, 1.008, 0.06, 0.0, "H", seg, res, [c[k] + s * v[k] for k in range(3)]))
    return at


def water(o, phi, seg, res):
    """Water in the xy plane at o, its bisector at angle phi."""
    h = []
    for s in (-1, 1):
        a = phi + s * AHOH / 2
        h.append([o[0] + ROH * math.cos(a), o[1] + ROH * math.sin(a), o[2]])
    return [(8, "OT", 10, 15.999, -0.834, 1.4, "O", seg, res, o),
            (1, "HT", 21, 1.008, 0.417, 0.0, "H1", seg, res, h[0]),
            (1, "HT", 21, 1.008, 0.417, 0.0, "H2", seg, res, h[1])]


def bonds_of(atoms, groups):
    b = []
    for first, n in groups:
        for k in range(1, n):
            b.append((first, first + k))
    return b


# Three methanes at the corners of a triangle, 3.8 A apart.
m = methane([0, 0, 0], "ME1", 1) + methane([3.8, 0, 0], "ME2", 1) + methane([1.9, 3.29, 0.3], "ME3", 1)
write("methane3", "three methanes", m, bonds_of(m, [(1, 5), (6, 5), (11, 5)]))

# A cyclic water trimer: oxygens 2.9 A apart, each donating to the next.
ws = []
for k in range(3):
    a = 2 * math.pi * k / 3
    o = [1.67 * math.cos(a), 1.67 * math.sin(a), 0.1 * k]
    ws.append(water(o, a + 2.2, f"W{k + 1}", k + 1))
for name, pick in (("water3", [0, 1, 2]), ("water1", [0]), ("water2", [1]), ("water12", [0, 1]), ("water13", [0, 2])):
    at = [a for k in pick for a in ws[k]]
    write(name, "water trimer " + name, at, [(3 * k + 1, 3 * k + 2) for k in range(len(pick))] +
          [(3 * k + 1, 3 * k + 3) for k in range(len(pick))])

# The hydrogen-bonded N-methylacetamide dimer of the example directory.
nma = [("CL", 6, "CT", 1, 12.011, -0.27, 0.0), ("HL1", 1, "HA", 2, 1.008, 0.09, 0.0),
       ("HL2", 1, "HA", 2, 1.008, 0.09, 0.0), ("HL3", 1, "HA", 2, 1.008, 0.09, 0.0),
       ("C", 6, "C", 4, 12.011, 0.51, 0.0), ("O", 8, "O", 12, 15.999, -0.51, 0.433),
       ("N", 7, "N", 14, 14.007, -0.47, 1.09), ("H", 1, "H", 15, 1.008, 0.31, 0.0),
       ("CR", 6, "CT", 1, 12.011, -0.11, 0.0), ("HR1", 1, "HA", 2, 1.008, 0.09, 0.0),
       ("HR2", 1, "HA", 2, 1.008, 0.09, 0.0), ("HR3", 1, "HA", 2, 1.008, 0.09, 0.0)]
xyz = [(1.312746, -0.770183, 0.0), (2.146142, -0.067652, 0.0), (1.366089, -1.397221, 0.889988),
       (1.366089, -1.397221, -0.889988), (0.0, 0.0, 0.0), (0.0, 1.229, 0.0), (-1.120893, -0.725138, 0.0),
       (-1.069794, -1.733844, 0.0), (-2.431987, -0.108184, 0.0), (-2.323161, 0.97637, 0.0),
       (-2.979501, -0.418425, -0.889988), (-2.979501, -0.418425, 0.889988)]
shift = (-0.973667 - 0.0, -4.860411 - 0.0, 0.0)
at = []
for mol, (seg, res) in enumerate((("PA", (1, 2)), ("PB", (7, -3)))):
    for k, (an, z, tn, t, mass, q, alpha) in enumerate(nma):
        x = [xyz[k][c] + (shift[c] if mol else 0.0) for c in range(3)]
        at.append((z, tn, t, mass, q, alpha, an, seg, res[0] if k < 6 else res[1], x))
nb = [(1, 2), (1, 3), (1, 4), (1, 5), (5, 6), (5, 7), (7, 8), (7, 9), (9, 10), (9, 11), (9, 12)]
write("nma_pair", "N-methylacetamide dimer in four residues", at, nb + [(i + 12, j + 12) for i, j in nb])
