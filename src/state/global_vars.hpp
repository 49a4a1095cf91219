// Counts of the part of the current structure owned by this process (its domain).
// Per-domain loops take their bounds from here and whole-system loops from the
// owners of the counts (`nato` in the structure counts, …); with one process each
// dom_* count equals the whole-system count.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

struct GlobalVars {
  int32_t dom_ntot_atom = 0;
  int32_t dom_ntot_part = 0;
  int32_t dom_ntot_partc = 0;
  int32_t dom_ntot_partp = 0, dom_ntot_partpc = 0;
  int32_t dom_nato = 0;
  int32_t dom_natc = 0;
  int32_t dom_nnate = 0;
  int32_t dom_nagroup = 0;
  int32_t dom_nagrou1 = 0, dom_nagrou2 = 0;
  int32_t dom_molecule_tot_num = 0;
  int32_t dom_nbond = 0, dom_nang = 0;
  Table<int32_t, 1, 5> dom_ntor{};
};

}  // namespace quendar
