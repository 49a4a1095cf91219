// Set-up checks of the pseudo-particle solvent.
#pragma once

#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The pseudo-particles' fields and polarization have no periodic (Ewald) form: a
// structure with pseudo-particles under Ewald summation stops with a framed message.
void refuse_solvent_ewald(const EnergyOptions& eopt, const StructureState& st, const CheckedSettings& chk);

}  // namespace quendar
