#!/usr/bin/python3
"""O-O radial distribution of the models of a PDB trajectory with MDAnalysis InterRDF
(bins of 0.01 A up to rmax), set beside the g(r)/rho of a .gdi file, window by window:
  interrdf.py trajectory.pdb file.gdi rmax width
prints per window "lo hi pairs g_gdi g_interrdf", the values being the mean g/rho of
the window. A .gdi line at d = i/100 A holds half of the pairs of bins i-1 and i of
0.01 A each: the InterRDF bins are paired the same way."""
import sys
import warnings

warnings.filterwarnings("ignore")

import numpy as np
import MDAnalysis as mda
from MDAnalysis.analysis.rdf import InterRDF

pdb, gdi, rmax, width = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
u = mda.Universe(pdb)
ox = u.select_atoms("name OH2")
nbins = int(round(rmax / 0.01))
rdf = InterRDF(ox, ox, nbins=nbins, range=(0.0, rmax))
rdf.run()
g_mda, count = rdf.results.rdf, rdf.results.count

with open(gdi) as f:
    header = f.readline().split()
    rho = float(header[header.index("densite") + 1])
    rows = np.loadtxt(f)
g_gdi = rows[:, 1] / rho

lo = 2.5
while lo + width <= rmax - 0.01 + 1e-9:
    hi = lo + width
    lines = range(int(round(lo * 100)) + 1, int(round(hi * 100)) + 1)
    ours = np.mean([g_gdi[i - 1] for i in lines])
    peer = np.mean([0.5 * (g_mda[i - 1] + g_mda[i]) for i in lines])
    pairs = sum(0.5 * (count[i - 1] + count[i]) for i in lines)
    print("%.2f %.2f %.1f %.6f %.6f" % (lo, hi, pairs, ours, peer))
    lo = hi
