#!/usr/bin/env python3
"""Per-type table of the example force field; writes REP.FFM beside this script with
the shared generator scripts/make_rep.py. Polar hydrogens get a small repulsive core
(their contacts with acceptors belong to the hydrogen-bond term). The water-water
pairs carry no combined dispersion, as the all-atom water model's own O-O term holds
it, except for an extra O-O dispersion of 110 kcal A^6/mol: with the small caps of
the water's induced dipoles (0.3 D on O, 0.02 D on H, GENERAL.FFM) it gives the
liquid back the cohesion the caps take away, so that the water of the examples has
the density of liquid water at 298 K and 1 atm (README, "Example water")."""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "scripts"))
import make_rep  # noqa: E402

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
    41: (17000.0, 3.50, 80.0),    # NA, counter-ion
    46: (59900.0, 2.80, 1200.0),  # CL, counter-ion
    98: (1000.0, 1.00, 0.0),      # XD, dummy: the reader clears its prefactor
}

make_rep.write(here, "Repulsion and dispersion pair parameters of the example force field (make_rep.py)",
               types, no_dispersion={10, 21}, comment_after=10,
               comment="# pairs of the water oxygen above", pair_dispersion={(10, 10): 110.0})
