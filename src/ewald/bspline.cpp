// Cardinal B-splines: truncated-power and recursive evaluation, moduli b(m).
#include "ewald/bspline.hpp"

#include <cmath>

#include "state/constants.hpp"

namespace quendar {

double factor(int32_t n) {
  if (n < 2) return 1.0;
  int32_t f = 1;
  for (int32_t i = 2; i <= n; ++i) f *= i;
  return static_cast<double>(f);
}

double bspline_tp(const std::vector<double>& ci, const std::vector<double>& c, double x,
                  int32_t n, double cn, double cn1) {
  // The negated test also sends a NaN x to 0.
  if (!(x >= 0.0) || x > cn) return 0.0;
  // The i = 0 term, whose coefficient 1 is not in the table c.
  double s = std::pow(std::max(x, 0.0), cn1);
  for (int32_t i = 0; i < n; ++i) {
    const double d = x - ci[static_cast<size_t>(i)];
    const double u = d > 0.0 ? d : 0.0;  // a NaN difference counts as 0
    s += c[static_cast<size_t>(i)] * std::pow(u, cn1);
  }
  return s;
}

std::vector<double> spline_coefficients(int32_t n) {
  std::vector<double> c(static_cast<size_t>(n > 0 ? n : 0));
  double binom = 1.0;
  for (int32_t i = 1; i <= n; ++i) {
    // Multiplying before dividing keeps each step a whole number: n = 4 gives 4, 6, 4, 1, so c =
    // -4, 6, -4, 1.
    binom = binom * (n - i + 1) / i;
    c[static_cast<size_t>(i - 1)] = (i % 2 == 0 ? 1.0 : -1.0) * binom;
  }
  return c;
}

std::complex<double> coefb(const std::vector<double>& ci, const std::vector<double>& c0,
                           int32_t order, int32_t mi, int32_t nki) {
  const int32_t n = order;
  const double dtheta = constants::pi2 / nki;
  // bspline_tp leaves out 1/(n-1)!, which f supplies: for order 4 the sum below uses the values
  // 1/6, 4/6, 1/6.
  const double f = 1.0 / factor(n - 1);
  std::complex<double> d(0.0, 0.0);
  for (int32_t j = 0; j <= n - 2; ++j) {
    const double mn = f * bspline_tp(ci, c0, j + 1.0, n, n, n - 1.0);
    const double a = static_cast<double>(j * mi) * dtheta;
    d += mn * std::complex<double>(std::cos(a), std::sin(a));
  }
  const double a = static_cast<double>((n - 1) * mi) * dtheta;
  return std::complex<double>(std::cos(a), std::sin(a)) / d;
}

void bspline_fill(double frac, int32_t n, double* w, double* d1, double* d2) {
  // m[j] holds M_k(frac + j) for the current order k; order 1 is the unit box.
  double m[16] = {};
  // Orders n-1 and n-2, kept for the derivatives; the fixed arrays limit n to 16.
  double lo1[16] = {}, lo2[16] = {};
  m[0] = 1.0;
  for (int32_t k = 2; k <= n; ++k) {
    // m still holds order k-1 here, so this saves order n-2.
    if (k == n - 1)
      for (int32_t j = 0; j < n; ++j) lo2[j] = m[j];
    if (k == n)
      for (int32_t j = 0; j < n; ++j) lo1[j] = m[j];
    const double r = 1.0 / (k - 1);
    // Downward, so that m[j - 1] is still of order k-1 when m[j] is overwritten.
    for (int32_t j = k - 1; j >= 0; --j) {
      const double xj = frac + j;
      const double prev = j > 0 ? m[j - 1] : 0.0;
      m[j] = (xj * m[j] + (k - xj) * prev) * r;
    }
  }
  for (int32_t j = 0; j < n; ++j) {
    w[j] = m[j];
    // M_n'(x) = M_{n-1}(x) - M_{n-1}(x-1); the second derivative takes that difference twice, on
    // order n-2.
    if (d1) d1[j] = lo1[j] - (j > 0 ? lo1[j - 1] : 0.0);
    if (d2) d2[j] = lo2[j] - 2.0 * (j > 0 ? lo2[j - 1] : 0.0) + (j > 1 ? lo2[j - 2] : 0.0);
  }
}

}  // namespace quendar
