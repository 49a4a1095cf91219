#!/usr/bin/python3
"""Draws the radial distribution of a replay's .gdi file: g(r)/rho (the density rho
of its header) averaged over windows of 0.1 A, and the running coordination number,
up to half the box edge (default 6.2 A).
  plot_gdi.py work/water_box64.gdi water_box64_gdr.png [rmax]"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

gdi, png = sys.argv[1], sys.argv[2]
rmax = float(sys.argv[3]) if len(sys.argv) > 3 else 6.2
with open(gdi) as f:
    header = f.readline().split()
    rho = float(header[header.index("densite") + 1])
    rows = np.loadtxt(f, usecols=(0, 1, 2))
if rho <= 0.0:
    sys.exit("plot_gdi.py: the file holds no density (an isolated system): g(r)/rho is not defined")
keep = rows[:, 0] <= rmax + 1e-9
r, g, n = rows[keep, 0], rows[keep, 1] / rho, rows[keep, 2]
w = 10  # lines of 0.01 A per point
m = len(r) // w
r_w = r[: m * w].reshape(m, w).mean(axis=1)
g_w = g[: m * w].reshape(m, w).mean(axis=1)

fig, ax = plt.subplots(figsize=(6.4, 4.0))
ax.plot(r_w, g_w, color="tab:blue", label="g(r)")
ax.axhline(1.0, color="grey", lw=0.5)
ax.set_xlabel("r (Å)")
ax.set_ylabel("g(r)", color="tab:blue")
ax.set_xlim(0.0, rmax)
ax2 = ax.twinx()
ax2.plot(r, n, color="tab:red", lw=1.0, label="coordination")
ax2.set_ylabel("running coordination number", color="tab:red")
ax.set_title("O–O radial distribution, " + gdi.split("/")[-1])
fig.tight_layout()
fig.savefig(png, dpi=100)
