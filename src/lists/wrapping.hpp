// Periodic wrapping of whole molecules and pseudo-particles before a list rebuild.
#pragma once

#include "state/array.hpp"
#include "state/global_vars.hpp"
#include "state/lists_state.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_energy.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

void pcor(const EnergyOptions& eopt, const ConstraintOptions& copt, const RunState& run, const StructureState& st,
          const Topology& top, const RestraintTables& rt, ListState& ls, const GlobalVars& dom, Array<double>& x);

}  // namespace quendar
