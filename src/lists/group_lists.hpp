// Hydrogen-bond and charge-transfer group lists.
#pragma once

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

void nmlh(const Options& opt, StructureState& st, const Topology& top,
          const ForceFieldState& ff, const GroupState& grp, ListState& ls, const Array<float>& x);

}  // namespace quendar
