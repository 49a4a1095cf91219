// The other end of a charge-field pair: which atoms' field exclusions name an atom.
// A pair of the field list is written once, by its owner, with both sides, so the
// owner needs to know whether the partner excludes it as well as whether it excludes
// the partner; the exclusions need not be symmetric.
#pragma once

#include <cstdint>

#include "state/lists_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The transpose of the field exclusions (naexce_abs) of atoms 1..nato, into r (its
// storage kept from one build to the next); entries outside 1..nato are left out.
void reverse_field_exclusions(const Topology& top, int32_t nato, ReverseExclusions& r);

}  // namespace quendar
