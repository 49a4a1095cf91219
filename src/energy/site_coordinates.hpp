// Contiguous copies of the coordinates of the charge sites and charged sites, read by
// the pair passes of the fields.
#pragma once

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// The coordinates x of the charge sites (x_met, with their radii) and of the charged
// sites (xe_full, with theirs), in the order of their lists.
void duplicate_vector(StructureArrays& arr, const ForceFieldState& ff, GroupState& grp,
                      const Array<double>& x);

}  // namespace quendar
