// The dihedral construction shared by the improper, torsion and stretch-torsion
// terms: for atoms a, b, c, d, u = a - b, v = c - b, w = d - c, n1 = u x v,
// n2 = w x v and cos(phi) = n1.n2 / (|n1| |n2|), phi in [0, pi] without sign.
#pragma once

#include <cmath>
#include <cstdint>

#include "state/constants.hpp"

namespace quendar {

struct Dihedral {
  double u[3], v[3], w[3];  // a - b, c - b, d - c
  double n1[3], n2[3];      // u x v, w x v
  double wnor1 = 0, wnor2 = 0;  // |n1|^2, |n2|^2
  double prodw = 0;             // 1 / (|n1| |n2|)
  double co = 0;                // cos(phi), as computed (not clamped)
};

inline void cross(const double* p, const double* q, double* r) {
  r[0] = p[1] * q[2] - p[2] * q[1];
  r[1] = p[2] * q[0] - p[0] * q[2];
  r[2] = p[0] * q[1] - p[1] * q[0];
}

// xa..xd point at the three coordinates of each atom.
inline void dihedral_setup(const double* xa, const double* xb, const double* xc,
                           const double* xd, Dihedral& h) {
  for (int k = 0; k < 3; ++k) {
    h.u[k] = xa[k] - xb[k];
    h.v[k] = xc[k] - xb[k];
    h.w[k] = xd[k] - xc[k];
  }
  cross(h.u, h.v, h.n1);
  cross(h.w, h.v, h.n2);
  h.wnor1 = h.n1[0] * h.n1[0] + h.n1[1] * h.n1[1] + h.n1[2] * h.n1[2];
  h.wnor2 = h.n2[0] * h.n2[0] + h.n2[1] * h.n2[1] + h.n2[2] * h.n2[2];
  h.prodw = 1.0 / std::sqrt(h.wnor1 * h.wnor2);
  h.co = (h.n1[0] * h.n2[0] + h.n1[1] * h.n2[1] + h.n1[2] * h.n2[2]) * h.prodw;
}

// Derivatives of cos(phi) with respect to atoms a, b and d (atom c takes minus their
// sum), for the cosine value co (clamped by the caller where it clamps).
inline void dihedral_dcos(const Dihedral& h, double co, double* ga, double* gb, double* gd) {
  double p1[3], p2[3], t1[3], t2[3];
  for (int k = 0; k < 3; ++k) {
    p1[k] = h.prodw * h.n2[k] - co * h.n1[k] / h.wnor1;
    p2[k] = h.prodw * h.n1[k] - co * h.n2[k] / h.wnor2;
  }
  cross(h.v, p1, ga);
  cross(h.v, p2, gd);
  cross(p1, h.u, t1);
  cross(p2, h.w, t2);
  for (int k = 0; k < 3; ++k) gb[k] = -ga[k] - (t1[k] + t2[k]);
}

// Adds s times the derivatives ga, gb, gd (atom c: minus their sum) into the gradient
// gr of the atoms a4[0..3], three components per atom from gr[0].
inline void dihedral_scatter(double* gr, const int32_t* a4, double s, const double* ga,
                             const double* gb, const double* gd) {
  double* pa = gr + 3 * (a4[0] - 1);
  double* pb = gr + 3 * (a4[1] - 1);
  double* pc = gr + 3 * (a4[2] - 1);
  double* pd = gr + 3 * (a4[3] - 1);
  for (int k = 0; k < 3; ++k) {
    pa[k] += s * ga[k];
    pb[k] += s * gb[k];
    pd[k] += s * gd[k];
    pc[k] -= s * (ga[k] + gb[k] + gd[k]);
  }
}

// 1.0e-5 and 1.0e-4 as single-precision literals.
inline constexpr double tiny_sp = static_cast<double>(1.0e-5f);
inline constexpr double small_sp = static_cast<double>(1.0e-4f);
// sin(pi) in double precision.
inline const double sin_pi = std::sin(constants::pi);

}  // namespace quendar
