// Refreshing the global counts record from the counts of the structure.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/groups.hpp"
#include "state/opt_constraint.hpp"
#include "state/restraint_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Copies the counts of the current structure into the global counts (the domain
// counts of the one process equal the whole); the fixed-class counts only with
// positional restraints. Empties the cell cache count and sets the domain site
// counts of the force-field record.
void gbl_init_scalars(GlobalVars& g, SiteCounts& sc, RunState& run, const StructureState& st,
                      const Topology& top, const GroupState& grp,
                      const ConstraintOptions& copt, const ConstraintState& cs);
void gbl_init_arrays();
void gbl_final();

}  // namespace quendar
