// Hydrogen-bond group perception: donors and acceptors found from the atom types
// and the bonded topology, appended to the group table kind after kind.
#pragma once

#include "state/array.hpp"

namespace quendar {

// x: coordinates of the structure, atom i at x(3i-2..3i), Angstrom.
void deflh(const Array<double>& x);

namespace groups {
// Cross-kind completion of the hydrogen-bond rows, run at the end of deflh.
void complete_hbond_groups();
}  // namespace groups

}  // namespace quendar
