// Padding of vector lengths to whole blocks of the vector length (or of the thread
// team times it): per-thread columns and padded vectors start on a block boundary.
#pragma once

#include <cstdint>

namespace quendar {

// Smallest multiple of m greater than n: a whole extra block when n already is one,
// so that the padded length always leaves at least one free block-tail.
inline int64_t pad_length(int64_t n, int64_t m) { return n - n % m + m; }

}  // namespace quendar
