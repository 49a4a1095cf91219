#!/usr/bin/env python3
"""Per-type table of the alchemy test force field: the test force field's table
(tests/data/ff/make_rep.py) and a heavy hydrogen HB; writes REP.FFM beside this script
with the shared generator scripts/make_rep.py."""

import ast
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "scripts"))
import make_rep  # noqa: E402

# The table of the test force field, read from its script without running it.
base = open(os.path.join(here, "..", "..", "ff", "make_rep.py")).read()
start = base.index("types = {") + len("types = ")
types = ast.literal_eval(base[start:base.index("}\n", start) + 1])
# type: (A kcal/mol, b 1/A, C6 kcal A^6/mol)
types[40] = (1800.0, 3.80, 26.0)  # HB, heavy hydrogen of the mutation
types = dict(sorted(types.items()))

make_rep.write(here, "Repulsion and dispersion pair parameters of the alchemy test force field", types,
               comment_after=10, comment="# water pairs above")
