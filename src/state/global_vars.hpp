// Global counts record: copies of the counts of the whole system (gbl_*) and of the
// part of it handled by this process (dom_*); equal with one process.
#pragma once

#include <cstdint>

namespace quendar {

// owned by subsystem 1 (only the fields the set-up reads or writes)
struct GlobalVars {
  int32_t dom_molecule_tot_num = 0;
  int32_t gbl_ntot_part = 0;
  int32_t gbl_ntot_partc = 0;
  int32_t gbl_nato = 0;
  int32_t gbl_natc = 0;
  int32_t gbl_nnate = 0;
  int32_t gbl_molecule_tot_num = 0;
};

inline GlobalVars global_vars;

// owned by subsystem 13: dynamics statistics (only the field the set-up writes)
struct DynaOutput {
  int32_t nmoy_ref_alc = 0;
};

inline DynaOutput dyna_output;

}  // namespace quendar
