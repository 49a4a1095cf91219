// Level dispatchers: the stiff terms of the fast level, the full-range
// electrostatics by the long-range method, and the short-range many-body terms,
// soft restraints and torsions of level 1.
#pragma once

#include "energy/engine.hpp"
#include "state/partage.hpp"

namespace quendar {

// The fast level into the gradient gloc: bonds, angles, impropers, the internal
// water terms and the restraints stiffer than 10 kcal/mol per unit (rq: whether the
// call is a dynamics step, which advances the ramp of the positional restraints).
void enefast(const Themes& t, const EnergyRequest& rq, const double* x, double* gloc);
// The full range into the gradient columns gr: the hydrogen bonds' full pass, then the
// charge energy eqr, the method's dispersion epr and the lattice sum's direct part edr
// by the structure's long-range method (pm1: the final dipoles). With repulsion
// (the Ewald sum only) the repulsion of eneshort goes in the same pass as the
// real-space pairs.
void enefull(const Themes& t, const double* x, const double* pm1, double& elh, double& edr, double& eqr, double& epr,
             double* gr, bool repulsion = false);
// The short-range level 1 into the gradient columns gloc (gr1: the repulsion's
// first-shell gradient): repulsion, charge transfer and many-body terms, the level's
// non-bonded energy e_nb with the accelerated-dynamics boost, the soft restraints
// and the torsions. With vdwc the short-range Coulomb + dispersion joins the
// repulsion's pass over the lists (in the other force field than the classic one);
// without repulsion the repulsion is left out (enefull has taken it). With vdwc and
// minus2 (the columns of level 2 under the split, after level 1 has been taken off
// it) the short-range Coulomb + dispersion is also subtracted from level 2, forces
// and energies (eq2, ephob2), and its virial dropped (the full range carries it).
// A request without energies lets the fused pass skip its energy sums (unless the
// accelerated dynamics' boost reads them); a dynamics step advances the ramp of the
// positional restraints.
void eneshort(const Themes& t, const EnergyRequest& rq, const double* x, double* gloc, Array<double>& gr1, bool vdwc,
              bool repulsion = true, double* minus2 = nullptr);

// Largest force constant of the distance/angle/torsion restraints and of the
// positional restraints (NaN entries ignored; NaN when all are NaN).
double largest_ocmeg(const RestraintTables& rt);
double largest_ckfix(const ConstraintOptions& copt);

}  // namespace quendar
