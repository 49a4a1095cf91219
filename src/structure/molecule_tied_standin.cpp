/*
 * Scans the nctor entries in partage for the first two-atom entry joining different molecules and
 * returns both molecules' position ranges in molec, lower-numbered molecule first. A one-atom
 * entry met earlier ends the scan.
 */
#include "structure/molecule_tied_standin.hpp"

#include <algorithm>

#include "state/partage.hpp"

namespace quendar {

namespace {

int32_t molecule_of(int32_t a) {
  auto& s = partage;
  for (int32_t m = 1; m <= s.molecule_tot_num; ++m)
    for (int32_t k = s.nmolec(m - 1) + 1; k <= s.nmolec(m); ++k)
      if (s.molec(k) == a) return m;
  return 0;
}

}  // namespace

void molecule_tied(bool& ctest_mol, int32_t& ninit_1, int32_t& nfin_1, int32_t& ninit_2, int32_t& nfin_2) {
  auto& s = partage;
  ctest_mol = false;
  if (!s.cftor || s.mctorf < 1) return;
  for (int32_t k = 1; k <= s.mctorf; ++k) {
    if (s.nctor(0, k) == 2) {
      int32_t m1 = molecule_of(s.nctor(1, k)), m2 = molecule_of(s.nctor(2, k));
      if (m1 > m2) std::swap(m1, m2);
      // After the swap m1 is the smaller, so this one test also rejects an atom found in no
      // molecule, numbered 0.
      if (m1 >= 1 && m1 != m2) {
        ctest_mol = true;
        // nmolec is cumulative: with ends 3 and 7, molecule 2 spans positions 4 to 7.
        ninit_1 = s.nmolec(m1 - 1) + 1;
        nfin_1 = s.nmolec(m1);
        ninit_2 = s.nmolec(m2 - 1) + 1;
        nfin_2 = s.nmolec(m2);
        return;
      }
    } else if (s.nctor(0, k) == 1) {
      ninit_1 = molecule_of(s.nctor(1, k));
      return;
    }
  }
}

}  // namespace quendar
