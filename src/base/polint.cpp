#include "base/polint.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quendar {

namespace {

// Neville's scheme for ordinates of type T (a double, or a vector of them that share the
// abscissae), from the correction columns c and d (n values each), which hold the
// ordinates on entry. The path through the table depends only on xa and x, so each lane
// of a vector takes the operations of the scalar scheme.
template <class T>
void neville(int32_t n, const double* xa, double x, T* c, T* d, T& y, T& dy) {
  int32_t ns = 1;
  double dif = std::abs(x - xa[0]);
  for (int32_t i = 2; i <= n; ++i) {
    const double dift = std::abs(x - xa[i - 1]);
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
  }
  y = c[ns - 1];
  --ns;
  for (int32_t m = 1; m <= n - 1; ++m) {
    for (int32_t i = 1; i <= n - m; ++i) {
      const double ho = xa[i - 1] - x;
      const double hp = xa[i + m - 1] - x;
      const T w = c[i] - d[i - 1];
      const T den = w / (ho - hp);
      d[i - 1] = hp * den;
      c[i - 1] = ho * den;
    }
    if (2 * ns < n - m) {
      dy = c[ns];
    } else {
      dy = d[ns - 1];
      --ns;
    }
    y += dy;
  }
}

// The correction columns of n values of T: on the stack for the few points of a
// predictor, which calls the scheme for every component of every site each step (two
// allocations per call cost more than the scheme itself there).
template <class T>
struct Columns {
  static constexpr int32_t on_stack = 16;
  T cs[on_stack], ds[on_stack];
  std::vector<T> cv, dv;
  T *c = cs, *d = ds;
  explicit Columns(int32_t n) {
    if (n > on_stack) {
      cv.resize(static_cast<size_t>(n));
      dv.resize(static_cast<size_t>(n));
      c = cv.data();
      d = dv.data();
    }
  }
};

}  // namespace

void polint(int32_t n, const double* xa, const double* ya, double x, double& y, double& dy) {
  Columns<double> col(n);
  std::copy(ya, ya + n, col.c);
  std::copy(ya, ya + n, col.d);
  neville(n, xa, x, col.c, col.d, y, dy);
}

void polint_runs(int32_t n, const double* xa, double x, int64_t count, const double* const* ya, double* y) {
  typedef double lanes __attribute__((vector_size(polint_lanes * sizeof(double))));
  Columns<lanes> col(n);
  int64_t r = 0;
  for (; r + polint_lanes <= count; r += polint_lanes) {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t l = 0; l < polint_lanes; ++l) col.c[i][l] = ya[r + l][i];
      col.d[i] = col.c[i];
    }
    lanes v, dv{};
    neville(n, xa, x, col.c, col.d, v, dv);
    for (int32_t l = 0; l < polint_lanes; ++l) y[r + l] = v[l];
  }
  for (; r < count; ++r) {
    double dy = 0.0;
    polint(n, xa, ya[r], x, y[r], dy);
  }
}

}  // namespace quendar
