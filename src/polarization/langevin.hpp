// Saturating response of an induced dipole to its field and the scalar forms of
// the law: the Langevin function L(x) = coth x - 1/x, the energy function
// ln(sinh x / x), the approximate inverse of L, and the in-place and projected
// variants of one site.
#pragma once

namespace quendar {

// L(x) = coth x - 1/x to full double accuracy for every x >= 0.
double langevin_l(double x);
// ln(sinh x / x) to full double accuracy for every x >= 0 (no overflow for large x).
double ln_sinhc(double x);

// Factor f such that the dipole is f·E for a site of polarizability alpha (Å³) and
// maximum dipole pmax (e·Å) in a field of magnitude emod (e/Å²).
inline double law_factor(double alpha, double pmax, double emod) {
  const double y = emod / pmax;
  const double x = 3.0 * alpha * y;
  if (x < 1.0) {
    // L(x)/y = alpha·3·L(x)/x, with L(x)/x from its continued fraction.
    double r = 0.0;
    const double x2 = x * x;
    for (int k = 27; k >= 5; k -= 2) r = x2 / (k + r);
    return 3.0 * alpha / (3.0 + r);
  }
  return langevin_l(x) / y;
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
// Replaces (ex, ey, ez) by the dipole of a site of polarizability atot and maximum dipole dmax.
void langev(double atot, double dmax, double& ex, double& ey, double& ez);
// Polarizes along the second field Ei.
void langnl(double atot, double& anl, double dmax, double& ex, double& ey, double& ez, double& eix,
            double& eiy, double& eiz);

}  // namespace quendar
