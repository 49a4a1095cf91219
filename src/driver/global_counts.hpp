// Refreshing the global counts record from the counts of the structure.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Sets the domain counts from the counts of the current structure (the one process
// owns the whole system), the domain site counts of the force-field record, and
// empties the cell cache count.
void gbl_init_scalars(GlobalVars& g, SiteCounts& sc, RunState& run, const StructureState& st);
void gbl_init_arrays();
void gbl_final();

}  // namespace quendar
