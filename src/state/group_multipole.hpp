// Group tables of the group-multipole electrostatics, built once per structure by
// the group set-up and read by every group-multipole operation of the structure.
//
// Taken groups j = 1..G (molh_fmm(-1) = G), member index l = 0..7 within a group;
// the group's molh entry is molh_fmm(j), its member l the atom in slot l + 1.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

struct GroupMultipoleArrays {
  // Weighted field charges and weights per member slot, (0..7, 1..nfin_polarizable);
  // group charges, 0..padded G; field vectors per member slot, (0..M, 1..G).
  Array<double> qq_group;
  Array<double, 2> qq_fmm, weight_fmm, xvec_fmm, yvec_fmm, zvec_fmm;
  // molh_fmm(-1) = G, (0) = groups of the hydrogen-bond and special ranges, (1..G) the
  // molh entries; list_ion_fmm(0) = N, (1..N) the single atoms.
  Array<int32_t> molh_fmm, list_ion_fmm;
  // (1, j) last charged member index (-1: none), (2, j) last member index; the atom of
  // member l of group j, (0..7, 1..G), 0 after the last member.
  Array<int32_t, 2> length_molh_fmm, member_fmm;
  Array<uint8_t> catom_fmm_mult;
};

}  // namespace quendar
