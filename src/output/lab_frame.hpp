// Laboratory frame of the stored coordinates: a particle stored at (a, b, c) lies at
// origin + a u + b v + c w (Å), the inertia frame of the structure reader.
#pragma once

#include <array>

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

}  // namespace quendar
