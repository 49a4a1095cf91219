// The other end of a charge-field pair: which atoms' field exclusions name an atom.
// A pair of the field list is written once, by its owner, with both sides, so the
// owner needs to know whether the partner excludes it as well as whether it excludes
// the partner; the exclusions need not be symmetric.
#pragma once

#include <cstdint>
#include <vector>

#include "state/topology.hpp"

namespace quendar {

// For every atom i (1..nato), the atoms j whose field exclusions list i, in
// increasing j: atom[start[i]] .. atom[start[i + 1] - 1].
struct ReverseExclusions {
  std::vector<int64_t> start;
  std::vector<int32_t> atom;
  const int32_t* begin(int32_t i) const { return atom.data() + start[static_cast<size_t>(i)]; }
  const int32_t* end(int32_t i) const { return atom.data() + start[static_cast<size_t>(i) + 1]; }
};

// The transpose of the field exclusions (naexce_abs) of atoms 1..nato; entries outside
// 1..nato are left out.
ReverseExclusions reverse_field_exclusions(const Topology& top, int32_t nato);

}  // namespace quendar
