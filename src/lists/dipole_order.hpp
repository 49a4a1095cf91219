// The induced-dipole history of the pseudo-particle sites follows its particles when
// the list driver re-sorts their solver slots (pseudo-particles with atom partners first).
#pragma once

#include <cstdint>

#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/opt_energy.hpp"
#include "state/polarization_state.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// cflag true: save the slots and the vectors p2 (and p2c with the split) and clear the
// pseudo-particles' slots; false: after the re-sort, put each particle's saved vector
// in its new slot (zero for a particle that had none; with the split, a particle left
// without partners keeps its p2c vector and gets a zero p2 vector).
void pm_absolute_order(const EnergyOptions& eopt, const ForceFieldState& ff, const GlobalVars& gv,
                       StructureState& st, PolarizationState& pol, SolventState& sv, bool cflag,
                       int32_t nagrou1, int32_t nagrou2);

}  // namespace quendar
