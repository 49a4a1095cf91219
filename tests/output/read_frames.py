#!/usr/bin/python3
"""Reads a trajectory (PDB models or multi-frame XYZ) with MDAnalysis and prints what
a reader of the format finds in it: the number of frames and atoms, then per frame
its box (PDB only; "box none" when the file gives none) and each atom as name,
residue name ("-" when the format has none), residue number, for PDB the element
and the mass the reader gives the atom, then x, y, z."""
import sys
import warnings

warnings.simplefilter("ignore")
import MDAnalysis  # noqa: E402

u = MDAnalysis.Universe(sys.argv[1], format=sys.argv[2], topology_format=sys.argv[2])
print("frames %d atoms %d" % (len(u.trajectory), len(u.atoms)))
for ts in u.trajectory:
    if sys.argv[2] == "PDB":
        if ts.dimensions is None:
            print("box none")
        else:
            print("box %.3f %.3f %.3f %.2f %.2f %.2f" % tuple(ts.dimensions))
    for a in u.atoms:
        resname = a.resname if hasattr(a, "resname") else "-"
        resid = a.resid if hasattr(a, "resid") else 0
        element = " %s %.3f" % (a.element, a.mass) if sys.argv[2] == "PDB" else ""
        print("%s %s %d%s %.3f %.3f %.3f" % (a.name, resname, resid, element, a.position[0], a.position[1],
                                             a.position[2]))
