#!/usr/bin/env python3
"""Writes a periodic box of rigid-geometry water (.sle topology and .xyz
coordinates) at a given density, optionally with one N-methylacetamide solute at
its centre.

    make_water_box.py NAME N_PER_EDGE [--density G_CM3] [--seed S] [--solute]

The oxygens sit on a simple cubic lattice of N_PER_EDGE^3 sites filling the cube
whose edge gives the density asked for (default 0.997 g/cm3, liquid water at
298 K and 1 atm); each molecule gets a random orientation (uniform rotation from a
random unit quaternion) and its oxygen a random shift of up to 0.2 A, from the
fixed seed (default 2026), so that the same command writes the same files. The
waters have the O-H length 0.9572 A and H-O-H angle 104.52 deg of the water
models. With --solute, the waters whose atoms come within 2.4 A of the solute's
atoms are removed and the box edge keeps its value, so that the density is
that of the pure water around the solute. The lattice start is far from
equilibrium: a run thermalises it first.

The cell grid of the .sle header is the largest count of cells of at least 5 A
per edge.
"""
import argparse
import math
import random

ROH, AHOH = 0.9572, math.radians(104.52)
AVOGADRO = 6.02214076e23
MASS_WATER = 15.999 + 2 * 1.008  # amu


def rotate(q, v):
    """Rotates v by the unit quaternion q = (w, x, y, z)."""
    w, x, y, z = q
    m = [[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
         [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
         [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]]
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]


def random_quaternion(rng):
    """Uniform random rotation (Shoemake)."""
    u1, u2, u3 = rng.random(), rng.random(), rng.random()
    a, b = math.sqrt(1 - u1), math.sqrt(u1)
    return (a * math.sin(2 * math.pi * u2), a * math.cos(2 * math.pi * u2),
            b * math.sin(2 * math.pi * u3), b * math.cos(2 * math.pi * u3))


# Water in its own frame: oxygen at the origin, the bisector along z.
WATER = [[0.0, 0.0, 0.0],
         [ROH * math.sin(AHOH / 2), 0.0, ROH * math.cos(AHOH / 2)],
         [-ROH * math.sin(AHOH / 2), 0.0, ROH * math.cos(AHOH / 2)]]

# trans-N-methylacetamide (heavy atoms and polar hydrogen in the xy plane, methyl
# hydrogens staggered), centred near the origin: (z, type name, type, mass, charge,
# polarizability, name, position).
NMA = [
    (6, "CT", 1, 12.011, -0.27, 0.878, "CL", (1.3180, -0.7610, 0.0)),
    (1, "HA", 2, 1.008, 0.09, 0.0, "HL1", (2.3420, -0.3880, 0.0)),
    (1, "HA", 2, 1.008, 0.09, 0.0, "HL2", (1.1470, -1.3830, 0.8850)),
    (1, "HA", 2, 1.008, 0.09, 0.0, "HL3", (1.1470, -1.3830, -0.8850)),
    (6, "C", 4, 12.011, 0.51, 0.616, "C", (0.0, 0.0, 0.0)),
    (8, "O", 12, 15.999, -0.51, 0.433, "O", (0.0, 1.229, 0.0)),
    (7, "N", 14, 14.007, -0.47, 1.090, "N", (-1.1210, -0.7250, 0.0)),
    (1, "H", 15, 1.008, 0.31, 0.0, "H", (-1.0330, -1.7310, 0.0)),
    (6, "CT", 1, 12.011, -0.11, 0.878, "CR", (-2.4390, -0.1150, 0.0)),
    (1, "HA", 2, 1.008, 0.09, 0.0, "HR1", (-2.3140, 0.9680, 0.0)),
    (1, "HA", 2, 1.008, 0.09, 0.0, "HR2", (-2.9920, -0.4180, 0.8900)),
    (1, "HA", 2, 1.008, 0.09, 0.0, "HR3", (-2.9920, -0.4180, -0.8900)),
]
NMA_BONDS = [(1, 2), (1, 3), (1, 4), (1, 5), (5, 6), (5, 7), (7, 8), (7, 9), (9, 10), (9, 11), (9, 12)]


def write_box(name, title, edge, atoms, bonds, xyz, edge_digits=6, width=11):
    """Writes NAME.sle (cube header, atom records, bonds eight numbers a line) and
    NAME.xyz (one line per atom). The cell grid is the largest count of cells of at
    least 5 A per edge."""
    cells = max(1, int(edge // 5.0))
    e = f"{edge:.{edge_digits}f}"
    with open(name + ".sle", "w") as f:
        f.write(title + "\n")
        f.write(f"xyz  -  periodique  {e}  {e}  {e}  {cells}  {cells}  {cells}\n---\n")
        f.write(f"Number of atoms : {len(atoms):8d}\n---\n")
        f.write("".join(r + "\n" for r in atoms))
        f.write(f"bonds\n---\nNumber of bonds :   {len(bonds):8d}\n---\n")
        flat = [x for b in bonds for x in b]
        for s in range(0, len(flat), 8):
            f.write("".join(f"{x:8d}" for x in flat[s:s + 8]) + "\n")
    with open(name + ".xyz", "w") as f:
        f.write(title + ", coordinates in A\n")
        for nm, (x, y, z) in xyz:
            f.write(f"{nm:<4s} {x:{width}.6f} {y:{width}.6f} {z:{width}.6f}\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("name")
    ap.add_argument("n_per_edge", type=int)
    ap.add_argument("--density", type=float, default=0.997)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--solute", action="store_true")
    a = ap.parse_args()

    n = a.n_per_edge
    volume = n ** 3 * MASS_WATER / (a.density * AVOGADRO) * 1e24  # A^3
    edge = volume ** (1.0 / 3.0)
    spacing = edge / n
    rng = random.Random(a.seed)
    centre = [edge / 2] * 3

    atoms, xyz, bonds = [], [], []

    def atom(z, tname, typ, mass, q, alpha, name, seg, resid, resn, x):
        k = len(atoms) + 1
        atoms.append(f"{z} {tname} {typ} {mass} {q} {q} {alpha} {name} {seg} {k} {resid} {resn}")
        xyz.append((name, x))
        return k

    solute = []
    if a.solute:
        for z, tname, typ, mass, q, alpha, name, x in NMA:
            p = [centre[i] + x[i] for i in range(3)]
            solute.append(p)
            atom(z, tname, typ, mass, q, alpha, name, "NMA", 1, "NMA", p)
        bonds += NMA_BONDS

    def near_solute(ps):
        for p in ps:
            for s in solute:
                d = [p[i] - s[i] for i in range(3)]
                d = [c - edge * round(c / edge) for c in d]
                if sum(c * c for c in d) < 2.4 ** 2:
                    return True
        return False

    resid = 1 if a.solute else 0
    kept = 0
    for i in range(n):
        for j in range(n):
            for k in range(n):
                q = random_quaternion(rng)
                o = [(c + 0.5) * spacing + 0.2 * (2 * rng.random() - 1) for c in (i, j, k)]
                ps = [[o[m] + r[m] for m in range(3)] for r in (rotate(q, v) for v in WATER)]
                if near_solute(ps):
                    continue
                resid += 1
                kept += 1
                no = atom(8, "OT", 10, 15.999, -0.658, 0.85, "OH2", "WAT", resid, "TIP", ps[0])
                h1 = atom(1, "HT", 21, 1.008, 0.329, 0.41, "H1", "WAT", resid, "TIP", ps[1])
                h2 = atom(1, "HT", 21, 1.008, 0.329, 0.41, "H2", "WAT", resid, "TIP", ps[2])
                bonds += [(no, h1), (no, h2)]

    what = f"{kept} waters" + (" around N-methylacetamide" if a.solute else "")
    title = f"{what}, periodic cube of {edge:.4f} A, water at {a.density} g/cm3, seed {a.seed}"
    write_box(a.name, title, edge, atoms, bonds, xyz)
    print(f"{a.name}: {len(atoms)} atoms, {what}, edge {edge:.4f} A")


if __name__ == "__main__":
    main()
