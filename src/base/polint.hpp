// Polynomial interpolation or extrapolation by Neville's scheme.
#pragma once

#include <cstdint>

namespace quendar {

// Value y at x of the polynomial of degree n-1 through (xa(i), ya(i)), i = 1..n, and
// dy the last correction added (left unchanged when n = 1). The abscissae must be
// distinct.
void polint(int32_t n, const double* xa, const double* ya, double x, double& y, double& dy);

}  // namespace quendar
