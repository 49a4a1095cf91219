// Local numbering and processing-order tables of the domain decomposition.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/tree_state.hpp"

namespace quendar {

// Needs pid and the ghost list filled, and whole-system values in st.nato and st.natc, which it
// replaces by local counts.
void localize_lookup_tables(const EnergyOptions& eopt, StructureState& st, ForceFieldState& ff,
                            const ListState& ls, TreeState& tr, GlobalVars& dom,
                            bool check_balance = false);
// Needs no tree: the blocks come from particle numbers alone, and the ghost list is left empty.
void domain_simple_decomposition(const EnergyOptions& eopt, RunState& run, StructureState& st,
                                 ForceFieldState& ff, const ListState& ls, TreeState& tr,
                                 GlobalVars& dom);

}  // namespace quendar
