// Index lists of the charged and polarizable sites and the switches that tell
// whether charges and polarization are present.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_dipole.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Charged and polarizable site lists of the atoms, the extra centres and the
// base-level pseudo-particles; the polarization-store option is switched off for a
// structure without polarization.
void ralpha(DipoleOptions& dopt, const PairTables& pt, StructureState& st, SiteCounts& sc, PairSegments& lb);

}  // namespace quendar
