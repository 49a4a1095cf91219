// Cardinal B-splines M_n of the particle-mesh sum and the moduli b(m) of their
// discrete Fourier series.
//
// M_n(x) = 1/(n-1)! sum_{i=0..n} (-1)^i C(n,i) max(x-i,0)^(n-1), support [0, n].
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace quendar {

// n! as a real (exact up to 12!).
double factor(int32_t n);

// Truncated-power sum 1 + sum_{i=1..n} c(i) max(x - ci(i), 0)^cn1 (tables from place
// 0 = entry 1), 0 outside [0, cn): (order-1)! times the spline whose coefficients c are.
double bspline_tp(const std::vector<double>& ci, const std::vector<double>& c, double x,
                  int32_t n, double cn, double cn1);

// Coefficients (-1)^i C(n, i), i = 1..n, of the truncated-power form of order n.
std::vector<double> spline_coefficients(int32_t n);

// b(m) = exp(2pi i (n-1) m/K) / sum_{j=0..n-2} M_n(j+1) exp(2pi i m j/K), n = order.
std::complex<double> coefb(const std::vector<double>& ci, const std::vector<double>& c0,
                           int32_t order, int32_t mi, int32_t nki);

// The n stencil weights of a scaled coordinate with fractional part frac: w[j] =
// M_n(frac + j), d1[j] = M_n'(frac + j), d2[j] = M_n''(frac + j), j = 0..n-1, by the
// recursion M_k(x) = (x M_{k-1}(x) + (k-x) M_{k-1}(x-1))/(k-1). d1, d2 may be null.
void bspline_fill(double frac, int32_t n, double* w, double* d1, double* d2);

}  // namespace quendar
