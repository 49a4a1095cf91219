#!/usr/bin/env python3
"""Splits the example's methanol-water pair (examples/work/methanol_water) into the
methanol alone (methanol_alone) and the water alone (water_alone), at the same
coordinates, so that a binding energy is the complex's total energy minus theirs."""
import os

here = os.path.dirname(os.path.abspath(__file__))
src = os.path.join(here, "..", "..", "..", "..", "examples", "work", "methanol_water")
sle = open(src + ".sle").read().split("\n")
xyz = open(src + ".xyz").read().split("\n")
atoms = sle[5:14]


def write(name, title, idx, bonds):
    s = [title, sle[1], "---", "Number of atoms :%9d" % len(idx), "---"]
    for n, i in enumerate(idx, 1):
        w = atoms[i].split()
        w[9], w[10] = str(n), "1"
        s.append(" ".join(w))
    s += ["bonds", "---", "Number of bonds :%11d" % (len(bonds) // 2), "---"]
    for k in range(0, len(bonds), 8):
        s.append("".join("%8d" % b for b in bonds[k:k + 8]))
    open(os.path.join(here, name + ".sle"), "w").write("\n".join(s) + "\n")
    open(os.path.join(here, name + ".xyz"), "w").write(
        "\n".join([title + ", coordinates in A"] + [xyz[1 + i] for i in idx]) + "\n")


write("methanol_alone", "methanol of the methanol-water example", range(6), [1, 2, 2, 3, 1, 4, 1, 5, 1, 6])
write("water_alone", "water of the methanol-water example", range(6, 9), [1, 2, 1, 3])
