/*
 * Solves a dense linear system by forward elimination without row swaps, then back-substitution.
 * Used pivot rows are only marked, so the second stage must search for each component's row.
 */
#include "energy/pivot.hpp"

#include <cmath>
#include <vector>

namespace quendar {

void pivot(int32_t nlength, double* a, double* c, double* b) {
  const int32_t n = nlength;
  if (n < 1) return;
  auto A = [&](int32_t r, int32_t l) -> double& { return a[(r - 1) + static_cast<int64_t>(l - 1) * n]; };
  std::vector<char> free_row(static_cast<size_t>(n) + 1, 1);
  const int32_t last_col = n > 1 ? n - 1 : 1;
  for (int32_t i = 1; i <= last_col; ++i) {
    int32_t m = n;
    for (int32_t r = 1; r <= n; ++r)
      if (free_row[r] && A(r, i) != 0.0) {
        m = r;
        break;
      }
    free_row[m] = 0;
    const double p = A(m, i);
    const double q = b[m - 1];
    for (int32_t j = 1; j <= n; ++j) {
      if (!free_row[j] || A(j, i) == 0.0) continue;
      const double s = A(j, i);
      // With p = 2 and s = 3, the row becomes twice itself minus three times the pivot row, which
      // cancels column i.
      for (int32_t l = i; l <= n; ++l) A(j, l) = A(j, l) * p - s * A(m, l);
      A(j, i) = 0.0;  // s*p - p*s, exactly zero
      b[j - 1] = b[j - 1] * p - s * q;
    }
  }
  for (int32_t k = n; k >= 1; --k) {
    for (int32_t r = 1; r <= n; ++r) {
      if (A(r, k) == 0.0) continue;
      // A row yields component k only if everything left of k is zero; later components are
      // already solved.
      double lead = 0.0;
      for (int32_t l = 1; l < k; ++l) lead += std::fabs(A(r, l));
      if (lead != 0.0) continue;
      double sum = b[r - 1];
      for (int32_t l = k + 1; l <= n; ++l) sum -= A(r, l) * c[l - 1];
      c[k - 1] = sum / A(r, k);
    }
  }
}

}  // namespace quendar
