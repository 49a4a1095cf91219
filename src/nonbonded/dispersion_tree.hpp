// Full-range dispersion over the long-range shell of the pair lists, for the paths
// whose electrostatics are computed elsewhere.
#pragma once

#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Adds the dispersion ceps/R^6, faded to zero over the last 1/dlims before rlimg2
// (from rlimg2 - 0.5 Å), to edisp; gradient into the threads' columns of gr and
// R·dE/dR into pstres(1,1).
void enedis_fmm(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                const ListState& ls, const GlobalVars& dom, EnergyState& en, const double* x,
                double& edisp, double* gr);

}  // namespace quendar
