#!/usr/bin/env python3
"""Writes the REP.FFM of a force-field directory from its per-type table: one line
per unordered pair of atom types, Born-Mayer prefactors and dispersion coefficients
combined geometrically from per-type values, exponents arithmetically, field damping
exponent 2.0 and no second exponential.

A force-field directory keeps its table in its own make_rep.py, which calls write()."""

import os

# Option lines and column heading of the file, after the two title lines.
_options = """Repulsion cut-off distance (A)               : 9.0
Damping radius of the polarization fields (A) : 8.0
  Correction 1-4 vdw (1/correction)   : 2.0
  Correction 1-4 electrostatique      : 1.2
  Prefactor dispersion                : 1.0
  Prefactor lennard johnes            : 1.0
  i-  j     rexp        rvw1     damp       cdet    coeft    rvw2"""


def write(directory, title, types, no_dispersion=frozenset(), comment_after=None, comment="",
          pair_dispersion=None):
    """types: {type: (A kcal/mol, b 1/A, C6 kcal A^6/mol)}. Pairs with both types in
    no_dispersion get C6 = 0; pair_dispersion {(i, j): C6} with i <= j sets the C6 of
    single pairs over both rules. The comment line stands after the pairs whose first
    type is comment_after."""
    lines = [f"# {title}",
             "# E = rvw1 exp(-rexp r) - cdet / r^6 ; damp: field damping exponent",
             *_options.split("\n"), ""]
    keys = sorted(types)
    for n, i in enumerate(keys):
        for j in keys[n:]:
            ai, bi, ci = types[i]
            aj, bj, cj = types[j]
            c6 = 0.0 if {i, j} <= set(no_dispersion) else (ci * cj) ** 0.5
            c6 = (pair_dispersion or {}).get((i, j), c6)
            lines.append(f"{i:3d} {j:3d} {0.5 * (bi + bj):8.4f} {(ai * aj) ** 0.5:11.3f} {2.0:8.4f}"
                         f" {c6:10.4f} {0.0:8.4f} {0.0:7.4f}")
        if i == comment_after:
            lines.append(comment)
    with open(os.path.join(directory, "REP.FFM"), "w") as f:
        f.write("\n".join(lines) + "\n")
