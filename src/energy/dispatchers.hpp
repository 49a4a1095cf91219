// Level dispatchers: the stiff terms of the fast level, the full-range
// electrostatics by the long-range method, and the short-range many-body terms,
// soft restraints and torsions of level 1.
#pragma once

namespace quendar {

void enefast(const double* x, double* gloc);
void enefull(const double* x, const double* pm1, const double* pm2, double& elh, double& edr,
             double& eqr, double& epr, double* gr);
void eneshort(const double* x, double* gloc);

// Largest force constant of the distance/angle/torsion restraints and of the
// positional restraints (NaN entries ignored; NaN when all are NaN).
double largest_ocmeg();
double largest_ckfix();

}  // namespace quendar
