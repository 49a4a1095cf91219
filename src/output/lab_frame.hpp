// Laboratory frame of the stored coordinates: a particle stored at (a, b, c) lies at
// origin + a u + b v + c w (Å), the inertia frame of the structure reader.
#pragma once

#include <array>
#include <cmath>

#include "state/structure_state.hpp"

namespace quendar {

// Laboratory position of the three stored coordinates from c[0].
inline std::array<double, 3> lab_position(const StructureBox& b, const double* c) {
  return {b.xg1 + c[0] * b.ux + c[1] * b.vx + c[2] * b.wx, b.xg2 + c[0] * b.uy + c[1] * b.vy + c[2] * b.wy,
          b.xg3 + c[0] * b.uz + c[1] * b.vz + c[2] * b.wz};
}

// Stored coordinates of a laboratory position: the projections on u, v and w.
inline std::array<double, 3> stored_position(const StructureBox& b, double X, double Y, double Z) {
  const double dx = X - b.xg1, dy = Y - b.xg2, dz = Z - b.xg3;
  return {dx * b.ux + dy * b.uy + dz * b.uz, dx * b.vx + dy * b.vy + dz * b.vz,
          dx * b.wx + dy * b.wy + dz * b.wz};
}

// The frame `b` with the origin and axes of a stored record: origin, u, v, w, three
// components each.
inline StructureBox with_frame(const StructureBox& b, const double (&v)[12]) {
  StructureBox f = b;
  f.xg1 = v[0], f.xg2 = v[1], f.xg3 = v[2];
  f.ux = v[3], f.uy = v[4], f.uz = v[5];
  f.vx = v[6], f.vy = v[7], f.vz = v[8];
  f.wx = v[9], f.wy = v[10], f.wz = v[11];
  return f;
}

// Whether the frame is one a run stores: an origin within 10^6 Å and axes u, v, w
// that are a rotation (orthonormal and right-handed, w = u x v) to the 1e-6 of the
// eight decimals they are written with. Any other frame distorts every position it
// converts.
inline bool is_rotation(const StructureBox& b) {
  const double ax[3][3] = {{b.ux, b.uy, b.uz}, {b.vx, b.vy, b.vz}, {b.wx, b.wy, b.wz}};
  constexpr double tol = 1.0e-6;
  for (const double g : {b.xg1, b.xg2, b.xg3})
    if (!(std::abs(g) < 1.0e6)) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double dot = ax[i][0] * ax[j][0] + ax[i][1] * ax[j][1] + ax[i][2] * ax[j][2];
      if (!(std::abs(dot - (i == j ? 1.0 : 0.0)) <= tol)) return false;
    }
  const double det = ax[0][0] * (ax[1][1] * ax[2][2] - ax[1][2] * ax[2][1]) -
                     ax[0][1] * (ax[1][0] * ax[2][2] - ax[1][2] * ax[2][0]) +
                     ax[0][2] * (ax[1][0] * ax[2][1] - ax[1][1] * ax[2][0]);
  return det > 0.0;
}

}  // namespace quendar
