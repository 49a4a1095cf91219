// Polynomial interpolation or extrapolation by Neville's scheme.
#pragma once

#include <cstdint>

namespace quendar {

// Value y at x of the polynomial of degree n-1 through (xa(i), ya(i)), i = 1..n, and
// dy the last correction added (left unchanged when n = 1). The abscissae must be
// distinct.
void polint(int32_t n, const double* xa, const double* ya, double x, double& y, double& dy);

// Runs of ordinates taken together by polint_runs.
inline constexpr int32_t polint_lanes = 8;

// The values y[r] at x of the polynomials through (xa(i), ya[r][i - 1]), i = 1..n, of
// count runs of ordinates r sharing the abscissae: polint_lanes runs at a time, each
// with the operations of polint, so that every value is polint's to the bit.
void polint_runs(int32_t n, const double* xa, double x, int64_t count, const double* const* ya, double* y);

}  // namespace quendar
