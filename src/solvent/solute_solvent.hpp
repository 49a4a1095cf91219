// Non-electrostatic solute-pseudo-particle terms of the base level: the shell
// occupations of every pseudo-particle (smoothed counts of its pseudo-particle
// neighbours), a soft-core 24-6 pair term faded over 0..r_c, and an exponential plus
// inverse-square term for the atoms flagged as strongly interacting with the solvent.
// Energies in kcal/mol, gradients dE/dx in kcal/(mol Å).
#pragma once

#include <cstdint>

#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_replica.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// One gradient level. cflag: the pair term is cut at min(rpol1, cmes(16)) (the short
// level of the split). gr: per-thread columns of the atoms' gradients; gr1: the shared
// level array, whose pseudo-particle entries are assigned.
void elesol(const EnergyOptions& eopt, const ReplicaOptions& repopt, const ForceFieldState& ff,
            const StructureState& st, const ListState& ls, const EnergyState& en, SolventState& sv, bool cflag,
            const double* x, double& edc, double& virt, double* gr, double* gr1);

// Two levels: the full-range energy and gradient, the short-range gradient into gr1
// and, for the pseudo-particles, full minus short into gr2 (the caller does this for
// the atoms).
void elesol2(const EnergyOptions& eopt, const ReplicaOptions& repopt, const ForceFieldState& ff,
             const StructureState& st, const ListState& ls, const EnergyState& en, SolventState& sv, const double* x,
             double& edc, double& virt, double* gp1, double* gp2, double* gr1, double* gr2);

}  // namespace quendar
