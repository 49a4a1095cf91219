// Reciprocal square root of the pair kernels.
#pragma once

#include <cmath>

namespace quendar {

// 1/sqrt(s) from the correctly rounded square root and division of double precision.
// On the machines this is built for, the vector square root and division cost less
// than a single-precision estimate refined by a Newton step (its conversions and
// refinement take more than they save), and they are accurate to the last bit or two.
// Every pair kernel takes its inverse distance here, so that one choice serves all.
inline double frsqrt(double s) { return 1.0 / std::sqrt(s); }

}  // namespace quendar
