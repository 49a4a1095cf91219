// Atom-atom and metal pair lists, built by a linked-cell search on the atom grid.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// cstart: counting pass (sizes only) or filling pass; rlim2 receives the list radius.
void tordre1(const EnergyOptions& eopt, StructureState& st, const Topology& top,
             const ForceFieldState& ff, const GroupState& grp, ListState& ls, bool cstart,
             int32_t ndebut, int32_t nfin, float& rlim2, const Array<float>& x);

}  // namespace quendar
