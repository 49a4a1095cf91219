// Stand-in until the dynamics code is built: reference positions of the
// displacement test.
#pragma once

#include "state/array.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Copies the ntot_partc coordinates xd into the reference positions xi.
void xvinit(const StructureCounts& cnt, StructureArrays& arr, bool cflag, const Array<double>& xd);

}  // namespace quendar
