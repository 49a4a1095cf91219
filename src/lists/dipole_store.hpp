// Offsets and sizes of the pair data the dipole solver keeps between iterations.
#pragma once

#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_dipole.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

void dipole_store_sizes(const EnergyOptions& eopt, const DipoleOptions& dopt, const StructureState& st,
                        const CheckedSettings& chk, const ForceFieldState& ff, ListState& ls, const EnergyState& en);

}  // namespace quendar
