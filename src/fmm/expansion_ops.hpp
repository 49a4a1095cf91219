// Small helpers shared by the interactions of the tree multipole engine: 3-vectors,
// 64-coefficient expansions and the separation test of two particle boxes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "fmm/kernels/mom7.hpp"
#include "state/tree_state.hpp"

namespace quendar::fmmops {

inline void sub3(const double* a, const double* b, double* r) {
  for (int k = 0; k < 3; ++k) r[k] = a[k] - b[k];
}
inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void zero64(double* m) { std::fill(m, m + mom7_size, 0.0); }
inline void add64(const double* a, double* b) {
  for (int k = 0; k < mom7_size; ++k) b[k] += a[k];
}
// The 3 values of particle p in a flat vector (p from 1).
inline const double* at(const double* v, int32_t p) { return v + 3 * static_cast<int64_t>(p) - 3; }

// Separation test of two boxes: |zp_a - zp_b|² θ² > (rzp_a + rzp_b)².
inline bool separated(const ParticleBox& a, const ParticleBox& b, double theta2) {
  const double dx = a.zp[0] - b.zp[0], dy = a.zp[1] - b.zp[1], dz = a.zp[2] - b.zp[2];
  const double rs = a.rzp + b.rzp;
  return (dx * dx + dy * dy + dz * dz) * theta2 > rs * rs;
}

// A box of field charges is a source when its summed |qe| is not zero; a box of
// dipole sites when it counts any.
inline bool has_qe(const ParticleBox& b) { return b.qm != 0.0; }
inline bool has_mu(const ParticleBox& b) { return b.n > 0; }

}  // namespace quendar::fmmops
