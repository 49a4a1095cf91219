// Small pair helpers shared by the field and gradient kernels.
#pragma once

#include <cmath>

namespace quendar::pol {

// 1/√s from a single-precision start refined by one Newton step in double precision.
inline double rsqrt_nr(double s) {
  const float sf = static_cast<float>(s);
  const double y0 = static_cast<double>(1.0f / std::sqrt(sf));
  return 0.5 * y0 * (3.0 - s * y0 * y0);
}

// Clamped quintic switch S(t) = 1 - 10t³ + 15t⁴ - 6t⁵: 1 below 0, 0 above 1 or for NaN.
inline double sw5(double t) {
  if (t < 0.0) return 1.0;
  if (t <= 1.0) return 1.0 + t * t * t * (15.0 * t - 10.0 - 6.0 * t * t);
  return 0.0;
}
// Its derivative dS/dt on the same ranges.
inline double dsw5(double t) {
  if (t >= 0.0 && t <= 1.0) return t * t * (60.0 * t - 30.0 - 30.0 * t * t);
  return 0.0;
}

}  // namespace quendar::pol
