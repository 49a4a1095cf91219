// Switching functions: the quintic smoothstep S(t) = 1 - 10t^3 + 15t^4 - 6t^5 and
// its variants, the angular switch, and the odd cubic and quintic polynomials.
//
// t is the scaled coordinate; drm is the reciprocal switching width, computed once
// by the caller so that no division happens per pair. The plain switches do not
// clamp t: callers apply them only inside the switching interval. The clamped forms
// (1 below t = 0, 0 above t = 1 and for a NaN t) are written as selects, so that the
// pair loops that call them stay branch-free.
#pragma once

namespace quendar {

// S'(t)/t² = 60t - 30 - 30t², the bracket shared by S and S'.
inline double dsmooth5_t2(double t) { return 60.0 * t - 30.0 - 30.0 * t * t; }

// S(t) and S'(t), in the evaluation order that fixes their rounding.
inline double smooth5(double t) { return (15.0 * t - 10.0 - 6.0 * t * t) * t * t * t + 1.0; }
inline double dsmooth5(double t) { return dsmooth5_t2(t) * t * t; }

// S and S' clamped to the interval: S = 1, S' = 0 below t = 0; S = 0, S' = 0 above
// t = 1 and for a NaN t.
inline double smooth5_clamped(double t) {
  const double s = smooth5(t);
  return t < 0.0 ? 1.0 : (t <= 1.0 ? s : 0.0);
}
inline double dsmooth5_clamped(double t) {
  const double d = dsmooth5(t);
  return (t >= 0.0 && t <= 1.0) ? d : 0.0;
}

// The same clamped S and S' with the powers of t multiplied first, t·t·t·(...): the
// order of the polarization field and gradient kernels, kept so that their results
// stay bit-exact.
inline double smooth5_clamped_powers_first(double t) {
  if (t < 0.0) return 1.0;
  if (t <= 1.0) return 1.0 + t * t * t * (15.0 * t - 10.0 - 6.0 * t * t);
  return 0.0;
}
inline double dsmooth5_clamped_powers_first(double t) {
  if (t >= 0.0 && t <= 1.0) return t * t * (60.0 * t - 30.0 - 30.0 * t * t);
  return 0.0;
}

// The rising step 1 - S(t) = 10t^3 - 15t^4 + 6t^5 in Horner form and its derivative
// -S'(t) = 30t²(t - 1)² in factored form: the order of the many-body hydrogen-bond
// terms, kept so that their results stay bit-exact.
inline double rise5_horner(double t) { return ((6.0 * t - 15.0) * t + 10.0) * t * t * t; }
inline double drise5_factored(double t) { return 30.0 * t * t * (t - 1.0) * (t - 1.0); }

// pval = S(t), gpval = dS/drij, t = (rij - rmin)*drm.
inline void switch_(double rij, double rmin, double drm, double& pval, double& gpval) {
  const double t = (rij - rmin) * drm;
  pval = smooth5(t);
  gpval = dsmooth5(t) * drm;
}

// The same switch seen from its outer end: t = (rmax - rij)*drm, pval = 1 - S(t).
inline void switchp(double rij, double rmax, double drm, double& pval, double& gpval) {
  const double t = (rmax - rij) * drm;
  pval = (10.0 - 15.0 * t + 6.0 * t * t) * t * t * t;
  gpval = dsmooth5(t) * drm;
}

inline void swpsn(double rij, double rmin, double drm, double& pval) {
  pval = smooth5((rij - rmin) * drm);
}

inline void swpsm(double rij, double drm, double& pval) { pval = smooth5(rij * drm); }

inline void swpsg(double rij, double rmin, double drm, double& gpval) {
  gpval = dsmooth5((rij - rmin) * drm) * drm;
}

// Interval starting at 0: t = rij*drm.
inline void switchs(double rij, double drm, double& pval, double& gpval) {
  const double t = rij * drm;
  pval = smooth5(t);
  gpval = dsmooth5(t) * drm;
}

// Multiplies rij3 in place by S(t).
inline void switchm(double rij, double rmin, double drm, double& rij3) {
  rij3 *= smooth5((rij - rmin) * drm);
}

// Departure of the switch from 1: pval = S(t) - 1, without the constant term.
inline void switchd(double rij, double rmin, double drm, double& pval, double& gpval) {
  const double t = (rij - rmin) * drm;
  pval = (15.0 * t - 10.0 - 6.0 * t * t) * t * t * t;
  gpval = dsmooth5(t) * drm;
}

// Angular switch from |omeg| = 3 rad (1) to pi (0). egaus is replaced by the switched
// energy; gradt, the derivative of egaus by omeg on entry, becomes the derivative of
// the switched energy divided by sin(omeg). Near +-pi, where sin vanishes, the same
// results are formed from the series of sin(x)/x.
void swangle(double omeg, double so, double& egaus, double& gradt);

// Odd polynomials vanishing at 0 and +-1.
inline double qt3(double x) { return (x * x - 1.0) * x; }
inline double qt5(double x) { return ((x * x - 10.0 / 3.0) * x * x + 7.0 / 3.0) * x; }
inline double gqt3(double x) { return 3.0 * x * x - 1.0; }
inline double gqt5(double x) { return 7.0 / 3.0 + (x * x - 2.0) * 5.0 * x * x; }
inline double dqt3(double x) { return 6.0 * x; }
inline double dqt5(double x) { return 20.0 * x * (x * x - 1.0); }

}  // namespace quendar
