#!/usr/bin/env python3
"""Writes water_cluster.sle and water_cluster.xyz: the waters of the periodic box
water_box whose oxygens lie within RADIUS (default 9.0 A) of the box centre, as an
isolated structure (box kind nonperiodique). The long-range examples compare the
tree and group multipole methods with the all-pairs sum on it. With --solvent E
it writes water_cluster_solvent.sle and .xyz instead: the same waters at the centre
of a periodisol box of edge E filled with the base level of a pseudo-particle
solvent, the sites of a lattice of about 3.6 A (a fixed seed moves each by up to
0.2 A on every axis), those nearer than 3.2 A to an atom left out.

    make_water_cluster.py [--radius R] [--solvent E]        (run in examples/work)
"""
import argparse
import math
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--radius", type=float, default=9.0)
    ap.add_argument("--solvent", type=float, default=0.0)
    args = ap.parse_args()

    sle = open("water_box.sle").read().split("\n")
    edge = float(sle[1].split()[3])
    natoms = int(sle[3].split(":")[1])
    atoms = sle[5:5 + natoms]
    xyz = open("water_box.xyz").read().split("\n")[1:1 + natoms]
    pos = [[float(v) for v in line.split()[1:4]] for line in xyz]
    names = [line.split()[0] for line in xyz]

    c = edge / 2.0
    keep = []  # first atom index (0-based) of each kept water
    for o in range(0, natoms, 3):
        d2 = sum((pos[o][k] - c) ** 2 for k in range(3))
        if d2 <= args.radius ** 2:
            keep.append(o)

    n = 3 * len(keep)
    solute = [[pos[o + a][k] - c for k in range(3)] for o in keep for a in range(3)]
    sites = []
    if args.solvent > 0.0:
        rng = random.Random(91)
        m = int(round(args.solvent / 3.6))
        step = args.solvent / m
        for i in range(m):
            for j in range(m):
                for k in range(m):
                    x = [-args.solvent / 2 + (q + 0.5) * step + rng.uniform(-0.2, 0.2) for q in (i, j, k)]
                    if all(math.dist(x, a) >= 3.2 for a in solute):
                        sites.append(x)
        title = "%d waters within %.1f A of the centre of water_box in a periodisol box of %d pseudo-particles" % (
            len(keep), args.radius, len(sites))
        head = "xyz  -  periodisol  %.1f  %.1f  %.1f  4  4  4" % ((args.solvent,) * 3)
        name = "water_cluster_solvent"
    else:
        title = "%d waters within %.1f A of the centre of water_box, isolated" % (len(keep), args.radius)
        head = "xyz  -  nonperiodique  40.0  40.0  40.0  4  4  4"
        name = "water_cluster"
    out = [title, head, "---", "Number of atoms : %8d" % (n + len(sites)), "---"]
    for w, o in enumerate(keep):
        for a in range(3):
            f = atoms[o + a].split()
            # Atom number and residue number renumbered in the cluster.
            f[9] = str(3 * w + a + 1)
            f[10] = str(w + 1)
            out.append(" ".join(f))
    for k in range(len(sites)):
        out.append("-1 PP 100 18.015 0.0 0.0 1.47 PP SOLV %d %d PPS" % (n + k + 1, len(keep) + k + 1))
    out += ["bonds", "---", "Number of bonds : %10d" % (2 * len(keep)), "---"]
    pairs = []
    for w in range(len(keep)):
        o = 3 * w + 1
        pairs += [(o, o + 1), (o, o + 2)]
    for k in range(0, len(pairs), 4):
        out.append("".join("%8d%8d" % p for p in pairs[k:k + 4]))
    open(name + ".sle", "w").write("\n".join(out) + "\n")

    lines = [title + ", coordinates in A"]
    for o in keep:
        for a in range(3):
            p = pos[o + a]
            lines.append("%-6s %12.6f %12.6f %12.6f" % (names[o + a], p[0] - c, p[1] - c, p[2] - c))
    for x in sites:
        lines.append("%-6s %12.6f %12.6f %12.6f" % ("PP", x[0], x[1], x[2]))
    open(name + ".xyz", "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
