// Thread-private work record of the many-body hydrogen-bond and charge-transfer terms.
//
// A term fills it for the group its thread is working on and its kernels (frame
// builders, cooperativity counts, contact-pair corrections) read it by name; no
// value in it is carried from one group to the next. Component indices are 1-based
// positions in the flat coordinate and gradient arrays (atom i: 3i-2 .. 3i).
#pragma once

#include <cstdint>

namespace quendar {

struct LocalH {
  // Components of the central atom O, of the frame atoms H1 and H2 and of the atom C
  // bonded to O (carbonyl-type frame).
  int32_t nmod1 = 0, nmod2 = 0, nmod3 = 0;
  int32_t nmh11 = 0, nmh12 = 0, nmh13 = 0, nmh21 = 0, nmh22 = 0, nmh23 = 0;
  int32_t nmcd1 = 0, nmcd2 = 0, nmcd3 = 0;
  int32_t nmoa1 = 0, nmoa2 = 0, nmoa3 = 0;  // current charge-transfer partner
  int32_t mi_slh = 0;                       // site atom of a strong hydrogen-bond group
  int32_t nilh = 0;                         // first slot of the group in molh
  int32_t nah = 0;                          // the group's own hydrogens
  int64_t ninitlh = 0;                      // pair m at nblh(ninitlh + 2m), nblh(ninitlh + 2m + 1)
  int32_t nlastlh = 0;                      // hydrogen-bond partners of the group

  // Positions and frame.
  double xod = 0, yod = 0, zod = 0, xh1 = 0, yh1 = 0, zh1 = 0, xh2 = 0, yh2 = 0, zh2 = 0;
  double xcd = 0, ycd = 0, zcd = 0;
  double oh11 = 0, oh12 = 0, oh13 = 0, oh21 = 0, oh22 = 0, oh23 = 0;
  double au1 = 0, au2 = 0, au3 = 0, av1 = 0, av2 = 0, av3 = 0, aw1 = 0, aw2 = 0, aw3 = 0;
  double run1 = 0, rvn1 = 0, rwn1 = 0;
  // Frame derivatives, [j][k] = d(axis component j)/d(coordinate k of the atom):
  // aw by H1 and H2, au by O, av by H2, aw by C.
  double dwh1[3][3]{}, dwh2[3][3]{}, duo[3][3]{}, dvh2[3][3]{}, dwc[3][3]{};

  // Coupling values and accumulators.
  double re = 0, gtl = 0, grr = 0, coefde = 0, coefre = 0, dalch_ni = 1, rvwi_tc = 0;
  double grod1 = 0, grod2 = 0, grod3 = 0;
  double grh11 = 0, grh12 = 0, grh13 = 0, grh21 = 0, grh22 = 0, grh23 = 0;
};

inline thread_local LocalH localh;

}  // namespace quendar
