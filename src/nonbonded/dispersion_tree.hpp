// Full-range dispersion over the long-range shell of the pair lists, for the paths
// whose electrostatics are computed elsewhere.
#pragma once

#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Start of the fade of the list sums' dispersion on the tree and group paths (Å).
inline double dispersion_fade_start(const EnergyOptions& eopt) { return eopt.rlimg2 - 0.5; }

// The rest of the dispersion of an isolated structure beyond a list sum faded out
// from rlim over 1/dlims: (1 - fade) ceps ec_i ec_j / R^6 over every pair of atoms
// that is not excluded (R² = r² + rv_i + rv_j, the fade the list sums' smooth5), so
// that the two sums together are the all-pairs dispersion. Adds the energy to edisp
// (summed in row order: the same at any thread count), R·dE/dR to vir, the gradient
// into the threads' columns of gr.
void dispersion_beyond_fade(const PairTables& pt, const StructureState& st, const Topology& top, const double* x,
                            double rlim, double dlims, double& edisp, double& vir, double* gr);

// Adds the dispersion ceps/R^6, faded to zero over the last 1/dlims before rlimg2
// (from rlimg2 - 0.5 Å), to edisp; gradient into the threads' columns of gr and
// R·dE/dR into pstres(1,1).
void enedis_fmm(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                const ListState& ls, const GlobalVars& dom, EnergyState& en, const double* x,
                double& edisp, double* gr);

}  // namespace quendar
