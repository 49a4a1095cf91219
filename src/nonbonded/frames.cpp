#include "nonbonded/frames.hpp"

#include "nonbonded/localh.hpp"

namespace quendar {

namespace {

// m[j][k] = P (a x e_k) / |w| with P = I - aw aw^T: the derivative of the unit
// normal when w moves by a x e_k per unit coordinate k (sign s flips to e_k x a).
void normal_derivative(const LocalH& l, const double a[3], double s, double m[3][3]) {
  const double aw[3] = {l.aw1, l.aw2, l.aw3};
  for (int k = 0; k < 3; ++k) {
    // a x e_k
    double c[3] = {0, 0, 0};
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    c[k1] = a[k2];
    c[k2] = -a[k1];
    const double dot = aw[0] * c[0] + aw[1] * c[1] + aw[2] * c[2];
    for (int j = 0; j < 3; ++j) m[j][k] = s * l.rwn1 * (c[j] - aw[j] * dot);
  }
}

// m[j][k] = r (delta_jk - a_j a_k): derivative of a unit vector a = v r by v.
void unit_derivative(double a1, double a2, double a3, double r, double m[3][3]) {
  const double a[3] = {a1, a2, a3};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) m[j][k] = r * ((j == k ? 1.0 : 0.0) - a[j] * a[k]);
}

}  // namespace

void repere(const double* x) {
  LocalH& l = localh;
  l.xod = x[l.nmod1 - 1], l.yod = x[l.nmod2 - 1], l.zod = x[l.nmod3 - 1];
  l.xh1 = x[l.nmh11 - 1], l.yh1 = x[l.nmh12 - 1], l.zh1 = x[l.nmh13 - 1];
  l.xh2 = x[l.nmh21 - 1], l.yh2 = x[l.nmh22 - 1], l.zh2 = x[l.nmh23 - 1];
  l.oh11 = l.xh1 - l.xod, l.oh12 = l.yh1 - l.yod, l.oh13 = l.zh1 - l.zod;
  l.oh21 = l.xh2 - l.xod, l.oh22 = l.yh2 - l.yod, l.oh23 = l.zh2 - l.zod;
  const double u1 = -0.5 * (l.oh11 + l.oh21), u2 = -0.5 * (l.oh12 + l.oh22),
               u3 = -0.5 * (l.oh13 + l.oh23);
  l.run1 = frsqrt(u1 * u1 + u2 * u2 + u3 * u3);
  l.au1 = u1 * l.run1, l.au2 = u2 * l.run1, l.au3 = u3 * l.run1;
  const double v1 = l.xh2 - l.xh1, v2 = l.yh2 - l.yh1, v3 = l.zh2 - l.zh1;
  l.rvn1 = frsqrt(v1 * v1 + v2 * v2 + v3 * v3);
  l.av1 = v1 * l.rvn1, l.av2 = v2 * l.rvn1, l.av3 = v3 * l.rvn1;
  const double w1 = l.oh22 * l.oh13 - l.oh23 * l.oh12, w2 = l.oh23 * l.oh11 - l.oh21 * l.oh13,
               w3 = l.oh21 * l.oh12 - l.oh22 * l.oh11;
  l.rwn1 = frsqrt(w1 * w1 + w2 * w2 + w3 * w3);
  l.aw1 = w1 * l.rwn1, l.aw2 = w2 * l.rwn1, l.aw3 = w3 * l.rwn1;
}

void gradrep() {
  LocalH& l = localh;
  // w = oh2 x oh1: H1 moves w by oh2 x e_k, H2 by e_k x oh1.
  const double oh1[3] = {l.oh11, l.oh12, l.oh13}, oh2[3] = {l.oh21, l.oh22, l.oh23};
  normal_derivative(l, oh2, 1.0, l.dwh1);
  normal_derivative(l, oh1, -1.0, l.dwh2);
}

void repereO(const double* x) {
  LocalH& l = localh;
  l.xod = x[l.nmod1 - 1], l.yod = x[l.nmod2 - 1], l.zod = x[l.nmod3 - 1];
  l.xcd = x[l.nmcd1 - 1], l.ycd = x[l.nmcd2 - 1], l.zcd = x[l.nmcd3 - 1];
  l.xh1 = x[l.nmh11 - 1], l.yh1 = x[l.nmh12 - 1], l.zh1 = x[l.nmh13 - 1];
  l.xh2 = x[l.nmh21 - 1], l.yh2 = x[l.nmh22 - 1], l.zh2 = x[l.nmh23 - 1];
  const double u1 = l.xod - l.xcd, u2 = l.yod - l.ycd, u3 = l.zod - l.zcd;
  l.run1 = frsqrt(u1 * u1 + u2 * u2 + u3 * u3);
  l.au1 = u1 * l.run1, l.au2 = u2 * l.run1, l.au3 = u3 * l.run1;
  const double v1 = l.xh2 - l.xh1, v2 = l.yh2 - l.yh1, v3 = l.zh2 - l.zh1;
  l.rvn1 = frsqrt(v1 * v1 + v2 * v2 + v3 * v3);
  l.av1 = v1 * l.rvn1, l.av2 = v2 * l.rvn1, l.av3 = v3 * l.rvn1;
  l.oh21 = l.xh1 - l.xod, l.oh22 = l.yh1 - l.yod, l.oh23 = l.zh1 - l.zod;
  const double w1 = l.oh22 * u3 - l.oh23 * u2, w2 = l.oh23 * u1 - l.oh21 * u3,
               w3 = l.oh21 * u2 - l.oh22 * u1;
  l.rwn1 = frsqrt(w1 * w1 + w2 * w2 + w3 * w3);
  l.aw1 = w1 * l.rwn1, l.aw2 = w2 * l.rwn1, l.aw3 = w3 * l.rwn1;
}

void gradrep2() {
  LocalH& l = localh;
  unit_derivative(l.au1, l.au2, l.au3, l.run1, l.duo);
  unit_derivative(l.av1, l.av2, l.av3, l.rvn1, l.dvh2);
  // w = (H1 - O) x u with u = O - C: H1 moves w by e_k x u, C by -(H1 - O) x e_k.
  const double u[3] = {l.xod - l.xcd, l.yod - l.ycd, l.zod - l.zcd};
  const double oh[3] = {l.oh21, l.oh22, l.oh23};
  normal_derivative(l, u, -1.0, l.dwh1);
  normal_derivative(l, oh, -1.0, l.dwc);
}

}  // namespace quendar
