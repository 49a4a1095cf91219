"""Potential of mean force by the multistate Bennett acceptance ratio, for comparison.

Usage: mbar_pmf.py SAMPLES TEMPERATURE LOWER WIDTH NBINS
SAMPLES holds one line per window, "# xi0 K" (restraint K (xi - xi0)^2, kcal/mol),
followed by that window's sample values, one per line. Prints one line per bin that
holds samples: the bin number and its free energy in kcal/mol.
"""
import sys

import numpy as np
import pymbar

path, temp, lower, width, nbins = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
kt = 0.001986266113817692 * temp
xi0, k, samples = [], [], []
with open(path) as f:
    for line in f:
        if line.startswith("#"):
            _, a, b = line.split()
            xi0.append(float(a))
            k.append(float(b))
            samples.append([])
        elif line.strip():
            samples[-1].append(float(line))
n_k = np.array([len(s) for s in samples])
x_n = np.concatenate([np.array(s) for s in samples])
xi0 = np.array(xi0)
k = np.array(k)
u_kn = k[:, None] * (x_n[None, :] - xi0[:, None]) ** 2 / kt
mbar = pymbar.MBAR(u_kn, n_k, relative_tolerance=1e-12)
bin_n = np.rint((x_n - lower) / width).astype(int)
keep = (bin_n >= 0) & (bin_n < nbins)
used = sorted(set(bin_n[keep]))
index = {b: i for i, b in enumerate(used)}
mbar_bins = np.array([index.get(b, -1) for b in bin_n])
# Samples outside the histogram have no bin: they enter the weights, not the profile.
if not keep.all():
    raise SystemExit("samples outside the histogram")
f_i = mbar.computePMF(np.zeros(len(x_n)), mbar_bins, len(used))[0]
for b, f in zip(used, f_i):
    print(b, f * kt)
