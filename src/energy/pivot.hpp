// Dense linear solver by elimination without division.
#pragma once

#include <cstdint>

namespace quendar {

// Solves a(n,n)·c = b, a stored by columns. Each column's pivot is the first unused
// row with a non-zero entry; rows are combined by cross-multiplication, never scaled.
// a and b are left eliminated; a component without a pivot row keeps its entry value.
void pivot(int32_t nlength, double* a, double* c, double* b);

}  // namespace quendar
