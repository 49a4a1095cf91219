#!/usr/bin/env python3
"""Writes REP.FFM of the example force field: one line per unordered pair of atom
types, Born-Mayer prefactors and dispersion coefficients combined geometrically
from per-type values, exponents arithmetically. Polar hydrogens get a small
repulsive core (their contacts with acceptors belong to the hydrogen-bond term),
and the water-water pairs carry no dispersion: with an all-atom water model the
model's own O-O term holds it."""

# type: (A kcal/mol, b 1/A, C6 kcal A^6/mol)
types = {
    1: (40000.0, 3.60, 400.0),    # CT
    2: (2500.0, 3.90, 30.0),      # HA
    3: (120000.0, 3.80, 550.0),   # OH
    4: (40000.0, 3.60, 400.0),    # C
    5: (40000.0, 3.60, 400.0),    # CC
    6: (200.0, 3.90, 20.0),       # HO
    10: (120000.0, 3.80, 550.0),  # OT
    12: (120000.0, 3.80, 550.0),  # O
    14: (80000.0, 3.70, 500.0),   # N
    15: (200.0, 3.90, 20.0),      # H
    19: (120000.0, 3.80, 550.0),  # OC
    20: (80000.0, 3.70, 500.0),   # N4
    21: (200.0, 3.90, 20.0),      # HT
    22: (200.0, 3.90, 20.0),      # H4
    30: (17000.0, 3.50, 80.0),    # NA
    98: (1000.0, 1.00, 0.0),      # XD, dummy: the reader clears its prefactor
}
water = {10, 21}

head = """# Repulsion and dispersion pair parameters of the example force field (make_rep.py)
# E = rvw1 exp(-rexp r) - cdet / r^6 ; damp: field damping exponent
Repulsion cut-off distance (A)               : 9.0
Damping radius of the polarization fields (A) : 8.0
  Correction 1-4 vdw (1/correction)   : 2.0
  Correction 1-4 electrostatique      : 1.2
  Prefactor dispersion                : 1.0
  Prefactor lennard johnes            : 1.0
  i-  j     rexp        rvw1     damp       cdet    coeft    rvw2
"""
lines = [head.rstrip("\n"), ""]
keys = sorted(types)
for n, i in enumerate(keys):
    for j in keys[n:]:
        ai, bi, ci = types[i]
        aj, bj, cj = types[j]
        c6 = 0.0 if {i, j} <= water else (ci * cj) ** 0.5
        lines.append(f"{i:3d} {j:3d} {0.5 * (bi + bj):8.4f} {(ai * aj) ** 0.5:11.3f} {2.0:8.4f}"
                     f" {c6:10.4f} {0.0:8.4f} {0.0:7.4f}")
    if i == 10:
        lines.append("# pairs of the water oxygen above")
open("REP.FFM", "w").write("\n".join(lines) + "\n")
