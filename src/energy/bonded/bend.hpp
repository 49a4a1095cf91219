// The bending angle of two bond vectors from their cosine, shared by the angle term
// and the flexible-water bend: the cosine limited to [-1, 1], and near a straight
// angle (0 or pi) a finite factor in place of the 1/sin(theta) of dtheta/dcos.
#pragma once

#include <cmath>

#include "energy/bonded/dihedral.hpp"
#include "state/constants.hpp"

namespace quendar {

struct Bend {
  double c = 0.0;         // cosine, limited to [-1, 1]
  double theta = 0.0;     // rad
  double sn = 0.0;        // sin(theta); read only when the bend is not straight
  bool straight = false;  // within about 1e-5 rad of 0 or pi: 1/sin(theta) is not used
};

// Rounding can put the cosine just outside [-1, 1]: the angle is then straight. A
// NaN cosine (coincident atoms) stays NaN, so that the energy shows it.
inline Bend bend(double c) {
  Bend b;
  if (c < -1.0) {
    b.c = -1.0;
    b.theta = constants::pi;
    b.straight = true;
  } else if (c > 1.0) {
    b.c = 1.0;
    b.theta = 0.0;
    b.straight = true;
  } else {
    b.c = c;
    b.theta = std::acos(c);
    b.sn = std::sin(b.theta);
    b.straight = std::fabs(b.sn) <= tiny_sp;
  }
  return b;
}

// (dE/dtheta) / sin(theta) at a straight bend, for dE/dtheta = k (theta - theta0):
// (theta - theta0) / sin(theta) becomes t / sin(t) to fourth order, t the distance of
// theta to the nearer straight limit, with the sign theta - theta0 has on that side.
// This is the exact limit for a straight reference angle; for any other it is finite,
// and the derivative of the cosine it multiplies vanishes with sin(theta), so a
// straight bend gets next to no force.
inline double straight_over_sine(const Bend& b, double k, double th0) {
  constexpr double pi = constants::pi;
  const bool near_pi = std::fabs(pi - b.theta) < b.theta;
  const double t = near_pi ? pi - b.theta : b.theta;
  const double sign = near_pi ? (b.theta > th0 ? 1.0 : -1.0) : (b.theta < th0 ? -1.0 : 1.0);
  return sign * k / (1.0 - t * t / 6.0 + t * t * t * t / 120.0);
}

}  // namespace quendar
