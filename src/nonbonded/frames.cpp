#include "nonbonded/frames.hpp"

#include "base/rsqrt.hpp"
#include "nonbonded/localh.hpp"

namespace quendar {

namespace {

// m[j][k] = P (a x e_k) / |w| with P = I - aw aw^T: the derivative of the unit
// normal when w moves by a x e_k per unit coordinate k (sign s flips to e_k x a).
void normal_derivative(const Frame& f, const double a[3], double s, double m[3][3]) {
  for (int k = 0; k < 3; ++k) {
    // a x e_k
    double c[3] = {0, 0, 0};
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    c[k1] = a[k2];
    c[k2] = -a[k1];
    const double dot = f.aw[0] * c[0] + f.aw[1] * c[1] + f.aw[2] * c[2];
    for (int j = 0; j < 3; ++j) m[j][k] = s * f.rwn1 * (c[j] - f.aw[j] * dot);
  }
}

// m[j][k] = r (delta_jk - a_j a_k): derivative of a unit vector a = v r by v.
void unit_derivative(const double a[3], double r, double m[3][3]) {
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) m[j][k] = r * ((j == k ? 1.0 : 0.0) - a[j] * a[k]);
}

// Position of atom a.
void place(const double* x, int32_t a, double p[3]) {
  for (int k = 0; k < 3; ++k) p[k] = x[3 * a - 3 + k];
}

// Unit vector a = v/|v| and the reciprocal length r.
void normalise(const double v[3], double a[3], double& r) {
  r = frsqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int k = 0; k < 3; ++k) a[k] = v[k] * r;
}

}  // namespace

void repere(const double* x) {
  Frame& f = localh;
  place(x, f.o, f.xo);
  place(x, f.h1, f.xh1);
  place(x, f.h2, f.xh2);
  for (int k = 0; k < 3; ++k) {
    f.oh1[k] = f.xh1[k] - f.xo[k];
    f.oh2[k] = f.xh2[k] - f.xo[k];
  }
  const double u[3] = {-0.5 * (f.oh1[0] + f.oh2[0]), -0.5 * (f.oh1[1] + f.oh2[1]),
                       -0.5 * (f.oh1[2] + f.oh2[2])};
  normalise(u, f.au, f.run1);
  const double v[3] = {f.xh2[0] - f.xh1[0], f.xh2[1] - f.xh1[1], f.xh2[2] - f.xh1[2]};
  normalise(v, f.av, f.rvn1);
  const double w[3] = {f.oh2[1] * f.oh1[2] - f.oh2[2] * f.oh1[1],
                       f.oh2[2] * f.oh1[0] - f.oh2[0] * f.oh1[2],
                       f.oh2[0] * f.oh1[1] - f.oh2[1] * f.oh1[0]};
  normalise(w, f.aw, f.rwn1);
}

void gradrep() {
  Frame& f = localh;
  // w = oh2 x oh1: H1 moves w by oh2 x e_k, H2 by e_k x oh1.
  normal_derivative(f, f.oh2, 1.0, f.dwh1);
  normal_derivative(f, f.oh1, -1.0, f.dwh2);
}

void repereO(const double* x) {
  Frame& f = localh;
  place(x, f.o, f.xo);
  place(x, f.c, f.xc);
  place(x, f.h1, f.xh1);
  place(x, f.h2, f.xh2);
  const double u[3] = {f.xo[0] - f.xc[0], f.xo[1] - f.xc[1], f.xo[2] - f.xc[2]};
  normalise(u, f.au, f.run1);
  const double v[3] = {f.xh2[0] - f.xh1[0], f.xh2[1] - f.xh1[1], f.xh2[2] - f.xh1[2]};
  normalise(v, f.av, f.rvn1);
  for (int k = 0; k < 3; ++k) f.oh2[k] = f.xh1[k] - f.xo[k];
  const double w[3] = {f.oh2[1] * u[2] - f.oh2[2] * u[1], f.oh2[2] * u[0] - f.oh2[0] * u[2],
                       f.oh2[0] * u[1] - f.oh2[1] * u[0]};
  normalise(w, f.aw, f.rwn1);
}

void gradrep2() {
  Frame& f = localh;
  unit_derivative(f.au, f.run1, f.duo);
  unit_derivative(f.av, f.rvn1, f.dvh2);
  // w = (H1 - O) x u with u = O - C: H1 moves w by e_k x u, C by -(H1 - O) x e_k.
  const double u[3] = {f.xo[0] - f.xc[0], f.xo[1] - f.xc[1], f.xo[2] - f.xc[2]};
  normal_derivative(f, u, -1.0, f.dwh1);
  normal_derivative(f, f.oh2, -1.0, f.dwc);
}

}  // namespace quendar
