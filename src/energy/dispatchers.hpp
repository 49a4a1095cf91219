// Level dispatchers: the stiff terms of the fast level, the full-range
// electrostatics by the long-range method, and the short-range many-body terms,
// soft restraints and torsions of level 1.
#pragma once

#include "state/partage.hpp"

namespace quendar {

void enefast(Partage& p, const double* x, double* gloc);
void enefull(Partage& p, const double* x, const double* pm1, const double* pm2, double& elh,
             double& edr, double& eqr, double& epr, double* gr);
// With vdwc the short-range Coulomb + dispersion joins the repulsion's pass over
// the lists (in the other force field than the classic one).
void eneshort(Partage& p, const double* x, double* gloc, bool vdwc);

// Largest force constant of the distance/angle/torsion restraints and of the
// positional restraints (NaN entries ignored; NaN when all are NaN).
double largest_ocmeg(const RestraintTables& rt);
double largest_ckfix(const ConstraintOptions& copt);

}  // namespace quendar
