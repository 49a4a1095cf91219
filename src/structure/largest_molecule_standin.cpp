/*
 * Sizes each molecule as the difference of successive cumulative nmolec entries in partage and
 * reports whether the maximum is unique.
 */
#include "structure/largest_molecule_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void largest_molecule(int32_t& moli, bool& ctest) {
  auto& s = partage;
  moli = 0;
  ctest = false;
  int32_t best = -1, ties = 0;
  for (int32_t m = 1; m <= s.molecule_tot_num; ++m) {
    const int32_t n = s.nmolec(m) - s.nmolec(m - 1);
    if (n > best) {
      best = n;
      ties = 1;
      moli = m;
    } else if (n == best) {
      // Sizes 5, 9, 9 end with moli 3 and ctest false: the last tied molecule is kept.
      ++ties;
      moli = m;
    }
  }
  ctest = moli > 0 && ties == 1;
}

}  // namespace quendar
