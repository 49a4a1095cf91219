// Saturating response of an induced dipole to its field and the scalar forms of
// the law: the Langevin function L(x) = coth x - 1/x, the energy function
// ln(sinh x / x), the approximate inverse of L, and the in-place and projected
// variants of one site.
#pragma once

#include "base/vector_math.hpp"

namespace quendar {

// L(x) = coth x - 1/x to full double accuracy for every x >= 0.
double langevin_l(double x);
// ln(sinh x / x) to full double accuracy for every x >= 0 (no overflow for large x).
double ln_sinhc(double x);

// L(x) for x >= 1 from e = exp(-2x), coth x - 1 = 2e/(1 - e), with the 1 - 1/x that
// dominates it formed apart (within 4e-16 relative, where 1/tanh x - 1/x loses two
// bits at x = 1); and its slope 1/x² - 1/sinh² x = 1/x² - 4e/(1 - e)² where asked.
[[gnu::always_inline]] inline double langevin_tail(double x, double* slope) {
  const double e = inline_exp(-2.0 * x), d = 1.0 / (1.0 - e), ix = 1.0 / x;
  if (slope) *slope = ix * ix - 4.0 * e * d * d;
  return (1.0 - ix) + 2.0 * e * d;
}

// x/L(x) for x < 1 from x2 = x², by Lambert's continued fraction of coth x - 1/x =
// x/(3 + x²/(5 + x²/(7 + ...))): no cancellation, twelve levels reach rounding there.
[[gnu::always_inline]] inline double langevin_fraction(double x2) {
  double r = 0.0;
#pragma GCC unroll 12
  for (int k = 27; k >= 5; k -= 2) r = x2 / (k + r);
  return 3.0 + r;
}

// Factor f such that the dipole is f·E for a site of polarizability alpha (Å³) and
// maximum dipole pmax (e·Å) in a field of magnitude emod (e/Å²): L(x)/y with
// y = emod/pmax and x = 3 alpha y, which below x = 1 is 3 alpha L(x)/x. Both forms
// are formed and the one of x taken, without a branch, so that a vector loop over
// the sites gives each the numbers of the one-site form.
[[gnu::always_inline]] inline double law_factor(double alpha, double pmax, double emod) {
  const double y = emod / pmax;
  const double x = 3.0 * alpha * y;
  const double near = 3.0 * alpha / langevin_fraction(x * x);
  const double far = langevin_tail(x, nullptr) / y;
  return x < 1.0 ? near : far;
}

// Polarization free energy of a site, F(E) = pmax²/(3α)·ln(sinh x / x), x = 3α|E|/pmax,
// whose gradient with respect to E is the saturating dipole.
inline double site_free_energy(double alpha, double pmax, double emod) {
  const double x = 3.0 * alpha * emod / pmax;
  return pmax * pmax / (3.0 * alpha) * ln_sinhc(x);
}

// Approximate inverse of L: x(3 - x²)/(1 - x²).
double clangi(double x);
// Inverse of L on [0, 1) to rounding: its series below 1e-3, 1/(1 - x) from 0.96 on
// (where coth y is 1 to rounding), else Newton steps from the approximate inverse.
double langevin_inverse(double x);
// Values taken together by langevin_inverse_many.
inline constexpr int langevin_lanes = 8;
// y[k] = langevin_inverse(x[k]) for k < n, to the bit: the Newton steps of up to
// langevin_lanes values formed together, each value with its own steps and end.
void langevin_inverse_many(int64_t n, const double* x, double* y);
// Replaces (ex, ey, ez) by the dipole of a site of polarizability atot and maximum dipole dmax.
void langev(double atot, double dmax, double& ex, double& ey, double& ez);
// Polarizes along the second field Ei.
void langnl(double atot, double& anl, double dmax, double& ex, double& ey, double& ez, double& eix,
            double& eiy, double& eiz);

}  // namespace quendar
