// Padding of vector lengths to whole blocks of the vector length (or of the thread
// team times it): per-thread columns and padded vectors start on a block boundary.
#pragma once

#include <cstdint>

namespace quendar {

// Smallest multiple of m greater than n: a whole extra block when n already is one,
// so that the padded length always leaves at least one free block-tail.
inline int64_t pad_length(int64_t n, int64_t m) { return n - n % m + m; }

// The vector loops over gathered pair rows run in whole vectors of row_lanes pairs
// (the doubles of an AVX-512 register): a row is padded to whole_lanes(n) places, so
// that no pair is left to a scalar remainder.
inline constexpr int32_t row_lanes = 8;
inline int32_t whole_lanes(int32_t n) { return (n + row_lanes - 1) / row_lanes * row_lanes; }

}  // namespace quendar
