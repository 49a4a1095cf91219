/*
 * Solves the system one order at a time, using the recursion vectors g and h to extend the order-m
 * solution in x to order m + 1, and giving up with false at a zero denominator.
 */
#include "output/toeplitz.hpp"

#include "base/errors.hpp"
#include "io/format.hpp"

namespace quendar {

namespace {

constexpr int32_t max_order = 7;

bool singular(int32_t out) {
  if (parallel.pmaster_file(parallel.nrampi)) io::put(out, "(/,' Singular principal minor in Toeplitz ',/)");
  return false;
}

}  // namespace

bool toeplitz(int32_t out, const double* r1_0, const double* y_0, double* x_0, int32_t n) {
  if (n < 1 || n > max_order)
    fatal("(//,' Toeplitz system of order ',i0,' is outside 1 ..',i2,', must stop',//)", n, max_order);
  // One-based views: r(k) = r1(k), the diagonal at r(n).
  auto r = [&](int32_t k) { return r1_0[k - 1]; };
  auto y = [&](int32_t k) { return y_0[k - 1]; };
  auto x = [&](int32_t k) -> double& { return x_0[k - 1]; };
  // Left and right recursion vectors of the bordered minors.
  double g_0[max_order - 1] = {}, h_0[max_order - 1] = {};
  auto g = [&](int32_t k) -> double& { return g_0[k - 1]; };
  auto h = [&](int32_t k) -> double& { return h_0[k - 1]; };

  if (r(n) == 0.0) return singular(out);
  x(1) = y(1) / r(n);
  if (n == 1) return true;
  g(1) = r(n - 1) / r(n);
  h(1) = r(n + 1) / r(n);
  for (int32_t m = 1;; ++m) {
    const int32_t m1 = m + 1;
    double sxn = -y(m1), sd = -r(n);
    for (int32_t j = 1; j <= m; ++j) {
      sxn += r(n + m1 - j) * x(j);
      sd += r(n + m1 - j) * g(m - j + 1);
    }
    if (sd == 0.0) return singular(out);
    // With n = 2, r1 = 1, 2, 1 and y = 3, 3, x(1) starts at 1.5 and sxn and sd are both -1.5, so
    // x(2) = 1 and x(1) becomes 1.
    x(m1) = sxn / sd;
    for (int32_t j = 1; j <= m; ++j) x(j) -= x(m1) * g(m - j + 1);
    // Leaving here also keeps the indices in range: with m1 = n the next line would read r(0).
    if (m1 == n) return true;
    double sgn = -r(n - m1), shn = -r(n + m1), sgd = -r(n);
    for (int32_t j = 1; j <= m; ++j) {
      sgn += r(n + j - m1) * g(j);
      shn += r(n + m1 - j) * h(j);
      sgd += r(n + j - m1) * h(m - j + 1);
    }
    if (sgd == 0.0) return singular(out);
    g(m1) = sgn / sgd;
    h(m1) = shn / sd;
    const double pp = g(m1), qq = h(m1);
    int32_t k = m;
    // Each g element needs the old h element at the mirrored place and the reverse, so both ends
    // are saved and updated together. For odd m the middle element is its own mirror and is
    // written twice with the same value.
    for (int32_t j = 1; j <= (m + 1) / 2; ++j, --k) {
      const double pt1 = g(j), pt2 = g(k), qt1 = h(j), qt2 = h(k);
      g(j) = pt1 - pp * qt2;
      g(k) = pt2 - pp * qt1;
      h(j) = qt1 - qq * pt2;
      h(k) = qt2 - qq * pt1;
    }
  }
}

}  // namespace quendar
