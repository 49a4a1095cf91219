// Levinson bordering solution of a Toeplitz system (constant along each diagonal,
// not necessarily symmetric) of order 1 .. 7 in O(n^2) operations.
#pragma once

#include <cstdint>

namespace quendar {

// Solves sum_j r1(n + i - j) x(j) = y(i), i = 1 .. n, with r1 holding the 2n - 1
// distinct values r1(1 .. 2n-1) (r1(n) the diagonal); arrays are passed from their
// first element. A vanishing leading principal minor prints
// " Singular principal minor in Toeplitz " on unit out and stops the solution, x
// keeping what was computed so far; the result is then false.
bool toeplitz(int32_t out, const double* r1, const double* y, double* x, int32_t n);

}  // namespace quendar
