// Refined reciprocal square root of the pair kernels.
#pragma once

#include <cmath>

namespace quendar {

// 1/sqrt(s) from a single-precision estimate refined by one Newton step in double
// precision: about 14 significant digits, and cheaper than a double square root and
// division. Written as plain arithmetic so that vectorised pair loops can inline it.
inline double frsqrt(double s) {
  const double y0 = static_cast<double>(1.0f / std::sqrt(static_cast<float>(s)));
  return 0.5 * y0 * (3.0 - s * y0 * y0);
}

}  // namespace quendar
