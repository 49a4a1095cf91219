// Compaction within an AVX2 register: the permutations that move the lanes a mask
// keeps, in their order, to the front of the register, which AVX-512 does with one
// compress instruction. The lanes past the kept ones take lane 0.
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstdint>

namespace quendar {

struct FrontLanes {
  alignas(32) int32_t pd[16][8];   // of the 32-bit halves of four doubles, by a 4-bit mask
  alignas(32) int32_t ps[256][8];  // of eight 32-bit lanes, by an 8-bit mask
  constexpr FrontLanes() : pd{}, ps{} {
    for (int32_t mask = 0; mask < 256; ++mask) {
      int32_t k = 0;
      for (int32_t l = 0; l < 8; ++l)
        if (mask >> l & 1) {
          ps[mask][k] = l;
          if (mask < 16) {
            pd[mask][2 * k] = 2 * l;
            pd[mask][2 * k + 1] = 2 * l + 1;
          }
          ++k;
        }
    }
  }
};
inline constexpr FrontLanes front_lanes{};

// The lanes of mask of v, in order, at the front.
inline __m256i front_index(int32_t mask) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(front_lanes.ps[mask]));
}
inline __m256d to_front(__m256d v, int32_t mask) {
  const __m256i idx = _mm256_load_si256(reinterpret_cast<const __m256i*>(front_lanes.pd[mask]));
  return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), idx));
}
inline __m256 to_front(__m256 v, int32_t mask) { return _mm256_permutevar8x32_ps(v, front_index(mask)); }
inline __m256i to_front(__m256i v, int32_t mask) { return _mm256_permutevar8x32_epi32(v, front_index(mask)); }
// Four 32-bit lanes, by a 4-bit mask.
inline __m128i to_front(__m128i v, int32_t mask) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castsi128_si256(v), front_index(mask)));
}

}  // namespace quendar
#endif
