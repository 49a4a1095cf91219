// Level dispatchers: the stiff terms of the fast level, the full-range
// electrostatics by the long-range method, and the short-range many-body terms,
// soft restraints and torsions of level 1.
#pragma once

#include "state/partage.hpp"

namespace quendar {

void enefast(Partage& p, const double* x, double* gloc);
void enefull(Partage& p, const double* x, const double* pm1, const double* pm2, double& elh,
             double& edr, double& eqr, double& epr, double* gr);
// The short-range level 1 into the gradient columns gloc (gr1: the repulsion's
// first-shell gradient): repulsion, charge transfer and many-body terms, the level's
// non-bonded energy e_nb with the accelerated-dynamics boost, the soft restraints
// and the torsions. With vdwc the short-range Coulomb + dispersion joins the
// repulsion's pass over the lists (in the other force field than the classic one).
void eneshort(Options& opt, const RunState& run, const ForceFieldState& ff, const StructureState& st,
              const Topology& top, const CheckedSettings& chk, const GroupState& grp, const ListState& ls,
              const GlobalVars& dom, const RestraintTables& rt, RestraintRun& rr, EnergyState& en,
              NonbondedState& nb, ManyBodyState& mb, const double* x, double* gloc, Array<double>& gr1, bool vdwc);

// Largest force constant of the distance/angle/torsion restraints and of the
// positional restraints (NaN entries ignored; NaN when all are NaN).
double largest_ocmeg(const RestraintTables& rt);
double largest_ckfix(const ConstraintOptions& copt);

}  // namespace quendar
