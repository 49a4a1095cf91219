#!/usr/bin/python3
"""Reads a PDB file with gemmi and prints what a reader of the format finds in it:
the cell, the number of models, and per model the atom count and each atom as
serial, name, residue name, residue number, element, x, y, z."""
import sys

import gemmi

st = gemmi.read_structure(sys.argv[1])
c = st.cell
print("cell %.3f %.3f %.3f %.2f %.2f %.2f" % (c.a, c.b, c.c, c.alpha, c.beta, c.gamma))
print("models %d" % len(st))
for model in st:
    atoms = [(r, a) for ch in model for r in ch for a in r]
    print("model %s atoms %d" % (model.name, len(atoms)))
    for r, a in atoms:
        print("%d %s %s %d %s %.3f %.3f %.3f" % (a.serial, a.name, r.name, r.seqid.num, a.element.name, a.pos.x, a.pos.y,
                                              a.pos.z))
