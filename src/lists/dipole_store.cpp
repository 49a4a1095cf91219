#include "lists/dipole_store.hpp"

#include <algorithm>
#include <cstdint>

#include "base/parallel.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

int64_t even(int64_t v) { return v + (v % 2); }

void size_to(Array<int64_t>& a, int64_t n) {
  if (!a.allocated() || a.size() < n) a.allocate(Range(std::max<int64_t>(n, 3)));
}

}  // namespace

void dipole_store_sizes() {
  auto& s = partage;
  auto& g = partage;
  if (!s.cpmem || g.gbl_nagrouc < 1 || g.gbl_nato == 0) {
    s.nnsize1 = s.nnsize2 = s.ndsize1 = s.ndsize2 = 3;
    size_to(s.nsize_stor1, 3);
    size_to(s.nsize_stor2, 3);
    return;
  }
  const int32_t nagroua = s.nagroua;
  const int32_t nagrou2 = std::max(s.nagrou2, nagroua);
  // Rows 2 and 3 of the polarization counts of site k.
  auto c = [&](int32_t k, int32_t row) -> int64_t {
    const int32_t i = s.natpol(k);
    if (k <= nagroua) return s.nlimita(row, i);
    return s.nlimita_pp.allocated() ? s.nlimita_pp(row, i) : 0;
  };
  if (s.modlong == 3) {
    int64_t d1 = 0, d2 = 0;
#pragma omp parallel for schedule(static) reduction(+ : d1, d2)
    for (int32_t k = 1; k <= nagroua; ++k) {
      d1 += c(k, 3);
      d2 += c(k, 2);
    }
    s.ndsize1 = 2 * ((s.nveck + 1) * static_cast<int64_t>(s.nato) + d1) + 4;
    s.ndsize2 = 2 * d2 + 4;
    s.nnsize2 = s.nagrouc + 2;
    s.nnsize1 = s.nveck + s.nnsize2;
    size_to(s.nsize_stor1, s.nnsize1);
    size_to(s.nsize_stor2, s.nnsize2);
    s.nsize_stor1(1) = s.nsize_stor2(1) = 1;
    for (int32_t k = 2; k <= nagroua; ++k) {
      s.nsize_stor2(k) = s.nsize_stor2(k - 1) + 2 * c(k - 1, 2);
      s.nsize_stor1(k) = s.nsize_stor1(k - 1) + 2 * c(k - 1, 3);
    }
    if (nagroua >= 1) {
      const int64_t e = s.nsize_stor1(nagroua) + 2 * c(nagroua, 3);
#pragma omp parallel for schedule(static)
      for (int32_t v = 1; v <= s.nveck; ++v) s.nsize_stor1(nagroua + v) = e + 2 * static_cast<int64_t>(s.nato) * (v - 1);
    }
    s.ndsize1 = even(s.ndsize1);
    s.ndsize2 = even(s.ndsize2);
  } else if (s.modlong >= 1 && s.modlong <= 4) {
    s.nnsize1 = s.nnsize2 = nagrou2 + 1;
    size_to(s.nsize_stor1, s.nnsize1);
    size_to(s.nsize_stor2, s.nnsize2);
    s.nsize_stor1(1) = 1;
    const bool prefix = (s.cfmm && s.clim1) || (!s.cfmm && s.celectric_pol);
    if (prefix) {
      for (int32_t k = 2; k <= nagroua + 1; ++k) s.nsize_stor1(k) = s.nsize_stor1(k - 1) + 2 * c(k - 1, 3);
    } else if (s.cfmm) {
      for (int32_t k = 1; k <= nagroua + 1; ++k) s.nsize_stor1(k) = 1;
    } else {
      const int64_t na = nagroua;
#pragma omp parallel for schedule(static)
      for (int32_t k = 2; k <= nagroua; ++k) s.nsize_stor1(k) = static_cast<int64_t>(k - 1) * (2 * na - k) + 1;
      s.nsize_stor1(nagroua + 1) = na * (na + 1);
    }
    for (int32_t k = nagroua + 2; k <= nagrou2; ++k) s.nsize_stor1(k) = s.nsize_stor1(k - 1) + 2 * c(k - 1, 3);
    s.nsize_stor2(1) = 1;
    for (int32_t k = 2; k <= nagrou2; ++k) s.nsize_stor2(k) = s.nsize_stor2(k - 1) + 2 * c(k - 1, 2);
    if (nagrou2 < 1) {
      s.ndsize1 = s.ndsize2 = 2;
    } else {
      s.ndsize1 = even(s.nsize_stor1(nagrou2) + 2 * c(nagrou2, 3));
      s.ndsize2 = even(s.nsize_stor2(nagrou2) + 2 * c(nagrou2, 2));
    }
  } else {
    s.ndsize1 = even(s.ndsize1);
    s.ndsize2 = even(s.ndsize2);
  }
}

}  // namespace quendar
