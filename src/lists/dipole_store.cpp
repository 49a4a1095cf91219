/*
 * Works out how much room two stores need and where each polarizable site's row begins in them.
 * Row 3 of the site counts sizes store 1 and row 2 sizes store 2, at two words per partner, with
 * offsets starting at 1. It reads natpol, nagrou2 and the partner counts, so the lists must be
 * built first. The long-range method decides the layout.
 */
#include "lists/dipole_store.hpp"

#include <algorithm>
#include <cstdint>

#include "base/parallel.hpp"

namespace quendar {

namespace {

int64_t even(int64_t v) { return v + (v % 2); }

void size_to(Array<int64_t>& a, int64_t n) {
  if (!a.allocated() || a.size() < n) a.allocate(Range(std::max<int64_t>(n, 3)));
}

}  // namespace

void dipole_store_sizes(const EnergyOptions& eopt, const DipoleOptions& dopt, const StructureState& st,
                        const CheckedSettings& chk, const ForceFieldState& ff, ListState& ls, const EnergyState& en) {
  // With no store wanted or nothing to store, all sizes fall to a minimum of 3 and no offsets are
  // set.
  if (!dopt.cpmem || ff.nagrouc < 1 || st.nato == 0) {
    ls.nnsize1 = ls.nnsize2 = ls.ndsize1 = ls.ndsize2 = 3;
    size_to(ls.nsize_stor1, 3);
    size_to(ls.nsize_stor2, 3);
    return;
  }
  const int32_t nagroua = ff.nagroua;
  const int32_t nagrou2 = std::max(ls.nagrou2, nagroua);
  // Rows 2 and 3 of the polarization counts of site k.
  auto c = [&](int32_t k, int32_t row) -> int64_t {
    const int32_t i = st.natpol(k);
    // Sites up to nagroua take their counts from the atom lists, later ones from the
    // pseudo-particle lists.
    if (k <= nagroua) return ls.nlimita(row, i);
    return ls.nlimita_pp.allocated() ? ls.nlimita_pp(row, i) : 0;
  };
  if (chk.modlong == LongRange::ewald) {
    int64_t d1 = 0, d2 = 0;
#pragma omp parallel for schedule(static) reduction(+ : d1, d2) num_threads(team())
    for (int32_t k = 1; k <= nagroua; ++k) {
      d1 += c(k, 3);
      d2 += c(k, 2);
    }
    ls.ndsize1 = 2 * ((en.nveck + 1) * static_cast<int64_t>(st.nato) + d1) + 4;
    ls.ndsize2 = 2 * d2 + 4;
    ls.nnsize2 = ff.nagrouc + 2;
    ls.nnsize1 = en.nveck + ls.nnsize2;
    size_to(ls.nsize_stor1, ls.nnsize1);
    size_to(ls.nsize_stor2, ls.nnsize2);
    ls.nsize_stor1(1) = ls.nsize_stor2(1) = 1;
    for (int32_t k = 2; k <= nagroua; ++k) {
      ls.nsize_stor2(k) = ls.nsize_stor2(k - 1) + 2 * c(k - 1, 2);
      ls.nsize_stor1(k) = ls.nsize_stor1(k - 1) + 2 * c(k - 1, 3);
    }
    if (nagroua >= 1) {
      const int64_t e = ls.nsize_stor1(nagroua) + 2 * c(nagroua, 3);
#pragma omp parallel for schedule(static) num_threads(team())
      // The nveck blocks follow the site rows, each 2 * nato words long: with nato 100 and e 501
      // they start at 501, 701 and 901.
      for (int32_t v = 1; v <= en.nveck; ++v) ls.nsize_stor1(nagroua + v) = e + 2 * static_cast<int64_t>(st.nato) * (v - 1);
    }
    ls.ndsize1 = even(ls.ndsize1);
    ls.ndsize2 = even(ls.ndsize2);
  } else if (known(chk.modlong)) {
    ls.nnsize1 = ls.nnsize2 = nagrou2 + 1;
    size_to(ls.nsize_stor1, ls.nnsize1);
    size_to(ls.nsize_stor2, ls.nnsize2);
    ls.nsize_stor1(1) = 1;
    const bool prefix = (eopt.cfmm && eopt.clim1) || (!eopt.cfmm && eopt.celectric_pol);
    if (prefix) {
      for (int32_t k = 2; k <= nagroua + 1; ++k) ls.nsize_stor1(k) = ls.nsize_stor1(k - 1) + 2 * c(k - 1, 3);
    } else if (eopt.cfmm) {
      for (int32_t k = 1; k <= nagroua + 1; ++k) ls.nsize_stor1(k) = 1;
    } else {
      const int64_t na = nagroua;
#pragma omp parallel for schedule(static) num_threads(team())
      // Closed form for a packed triangle where site k pairs with the later sites only. For na =
      // 4, sites 2, 3 and 4 start at 7, 11 and 13, after rows of 6, 4 and 2 words.
      for (int32_t k = 2; k <= nagroua; ++k) ls.nsize_stor1(k) = static_cast<int64_t>(k - 1) * (2 * na - k) + 1;
      ls.nsize_stor1(nagroua + 1) = na * (na + 1);
    }
    // Each offset builds on the one before, so this loop stays serial and needs entry nagroua + 1
    // set above.
    for (int32_t k = nagroua + 2; k <= nagrou2; ++k) ls.nsize_stor1(k) = ls.nsize_stor1(k - 1) + 2 * c(k - 1, 3);
    ls.nsize_stor2(1) = 1;
    for (int32_t k = 2; k <= nagrou2; ++k) ls.nsize_stor2(k) = ls.nsize_stor2(k - 1) + 2 * c(k - 1, 2);
    if (nagrou2 < 1) {
      ls.ndsize1 = ls.ndsize2 = 2;
    } else {
      ls.ndsize1 = even(ls.nsize_stor1(nagrou2) + 2 * c(nagrou2, 3));
      ls.ndsize2 = even(ls.nsize_stor2(nagrou2) + 2 * c(nagrou2, 2));
    }
  } else {
    ls.ndsize1 = even(ls.ndsize1);
    ls.ndsize2 = even(ls.ndsize2);
  }
}

}  // namespace quendar
