#!/usr/bin/env python3
"""Per-type table of the alchemy test force field (the test force field and a heavy hydrogen HB); writes REP.FFM beside this script with the
shared generator scripts/make_rep.py."""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "scripts"))
import make_rep  # noqa: E402

# type: (A kcal/mol, b 1/A, C6 kcal A^6/mol)
types = {
    1: (40000.0, 3.60, 400.0),    # CT
    2: (2500.0, 3.90, 30.0),      # HA
    3: (120000.0, 3.80, 550.0),   # OH
    4: (40000.0, 3.60, 400.0),    # C
    5: (40000.0, 3.60, 400.0),    # CC
    6: (1200.0, 3.90, 20.0),      # HO
    10: (120000.0, 3.80, 550.0),  # OT
    12: (120000.0, 3.80, 550.0),  # O
    14: (80000.0, 3.70, 500.0),   # N
    15: (1200.0, 3.90, 20.0),     # H
    19: (120000.0, 3.80, 550.0),  # OC
    20: (80000.0, 3.70, 500.0),   # N4
    21: (1200.0, 3.90, 20.0),     # HT
    22: (1200.0, 3.90, 20.0),     # H4
    40: (1800.0, 3.80, 26.0),     # HB, heavy hydrogen of the alchemy fixture
    30: (25000.0, 3.50, 80.0),    # NA
    98: (1000.0, 1.00, 0.0),      # XD, dummy: the reader clears its prefactor
}

make_rep.write(here, "Repulsion and dispersion pair parameters of the alchemy test force field", types,
               comment_after=10, comment="# water pairs above")
