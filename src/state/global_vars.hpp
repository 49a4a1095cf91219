// Copies of the counts of the current structure: `gbl_*` for the whole system and
// `dom_*` for the part owned by this process. Loops take their bounds from here, so
// that whole-system and per-domain loops keep separate bounds; with one process
// each dom_* count equals its gbl_* count.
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
  int32_t gbl_ntot_part = 0;
  int32_t gbl_ntot_partc = 0;  // length of coordinate and gradient vectors
  int32_t gbl_ntot_partp = 0, gbl_ntot_partpc = 0;
  int32_t gbl_nato = 0;
  int32_t gbl_natc = 0;
  int32_t gbl_nagroua = 0;
  int32_t gbl_nagrou1 = 0, gbl_nagrou2 = 0;
  int32_t gbl_nagrouc = 0;
  int32_t gbl_nnate = 0;
  int32_t gbl_nwi = 0, gbl_nwf = 0;
  int32_t gbl_npf = 0;
  int32_t gbl_noi = 0, gbl_nof = 0;
  int32_t gbl_nlh_si = 0, gbl_nlh_sf = 0;
  int32_t gbl_nioxy = 0;
  int32_t gbl_nfinlh = 0;
  int32_t gbl_nrat = 0;
  int32_t gbl_molecule_tot_num = 0;
  int32_t gbl_nbond = 0;
  int32_t gbl_nang = 0;
  Table<int32_t, 1, 4> gbl_ntor{};
  int32_t gbl_ntor_rep = 0;
  Table<int32_t, 1, 10> gbl_nca{};  // atoms per fixed or restrained class
};

}  // namespace quendar
