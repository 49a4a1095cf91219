// Compaction of a domain's processing order: the positions flagged in cfind_pp are
// removed, the segment bounds shrink and the polarizable-site slots are renumbered.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/lists_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

void reordre_mpi(StructureState& st, ForceFieldState& ff, ListState& ls, GlobalVars& dom);

}  // namespace quendar
