// The members of a work list gathered into contiguous columns (coordinates, soft-core
// term, one scalar and one vector per member), with per-member result columns, so
// that the pair loops of the near-field kernels run as vector loops over a cell.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quendar {

struct Gathered {
  int32_t n = 0;
  std::vector<double> x, y, z, rv, w, vx, vy, vz;  // w a charge, v a dipole
  std::vector<double> fx, fy, fz;                  // results per member, zeroed by gather

  // Raw views of the columns for the pair loops.
  struct View {
    const double *x, *y, *z, *rv, *w, *vx, *vy, *vz;
    double *fx, *fy, *fz;
  };
  View view() {
    return {x.data(), y.data(), z.data(), rv.data(), w.data(), vx.data(), vy.data(), vz.data(),
            fx.data(), fy.data(), fz.data()};
  }

  // Members 1..A[0] of the work list A: positions from x (particle p at 3p-3),
  // soft-core terms rv[p], scalars w[p] and vectors v (3p-3) when given.
  void gather(const std::vector<int32_t>& A, const double* xs, const double* rvs, const double* ws,
              const double* vs) {
    n = A.empty() ? 0 : A[0];
    const size_t m = static_cast<size_t>(n);
    for (auto* c : {&x, &y, &z, &rv, &w, &vx, &vy, &vz, &fx, &fy, &fz})
      if (c->size() < m) c->resize(m);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t p = A[static_cast<size_t>(k) + 1];
      const double* xp = xs + 3 * static_cast<int64_t>(p) - 3;
      x[k] = xp[0];
      y[k] = xp[1];
      z[k] = xp[2];
      rv[k] = rvs ? rvs[p] : 0.0;
      w[k] = ws ? ws[p] : 0.0;
      if (vs) {
        const double* v = vs + 3 * static_cast<int64_t>(p) - 3;
        vx[k] = v[0];
        vy[k] = v[1];
        vz[k] = v[2];
      }
    }
    std::fill_n(fx.begin(), n, 0.0);
    std::fill_n(fy.begin(), n, 0.0);
    std::fill_n(fz.begin(), n, 0.0);
  }

  // Adds sign times the result columns into out (member k's particle at 3p-3).
  void scatter(const std::vector<int32_t>& A, double sign, double* out) const {
    for (int32_t k = 0; k < n; ++k) {
      double* o = out + 3 * static_cast<int64_t>(A[static_cast<size_t>(k) + 1]) - 3;
      o[0] += sign * fx[k];
      o[1] += sign * fy[k];
      o[2] += sign * fz[k];
    }
  }
};

}  // namespace quendar
