// Hydrogen-bond and charge-transfer group lists.
#pragma once

#include "lists/shells.hpp"
#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_alchemy.hpp"
#include "state/opt_energy.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The group lists at coordinates x. field: the shells the charge-field rows were cut
// into at x (off when they were not), so that a search through the field rows reads
// only the shell that reaches past its radii.
void nmlh(const EnergyOptions& eopt, const AlchemyOptions& aopt, StructureState& st, const Topology& top,
          const ForceFieldState& ff, const GroupState& grp, ListState& ls, const Array<float>& x,
          const RowCuts& field);

}  // namespace quendar
