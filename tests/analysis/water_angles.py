#!/usr/bin/python3
"""Mean H-O-H angle (degrees) of the waters (atoms OH2, H1, H2) over the models of a
PDB trajectory, read with MDAnalysis:  water_angles.py trajectory.pdb"""
import sys
import warnings

warnings.filterwarnings("ignore")

import numpy as np
import MDAnalysis as mda

u = mda.Universe(sys.argv[1])
o, h1, h2 = (u.select_atoms("name " + n) for n in ("OH2", "H1", "H2"))
angles = []
for ts in u.trajectory:
    a, b = h1.positions - o.positions, h2.positions - o.positions
    c = np.sum(a * b, axis=1) / np.linalg.norm(a, axis=1) / np.linalg.norm(b, axis=1)
    angles.extend(np.degrees(np.arccos(np.clip(c, -1.0, 1.0))))
print("%.6f %d" % (np.mean(angles), len(angles)))
