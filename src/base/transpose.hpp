// The transpose of four rows of four doubles into their columns, with AVX2: the pair
// gathers that read their partners' records as vectors turn them into the columns of
// the pair loops with it. And the sum of the four lanes a pair loop sums in.
#pragma once

#ifdef __AVX2__
#include <immintrin.h>

namespace quendar {

inline void transpose4(__m256d a0, __m256d a1, __m256d a2, __m256d a3, __m256d& c0, __m256d& c1, __m256d& c2,
                       __m256d& c3) {
  const __m256d t0 = _mm256_unpacklo_pd(a0, a1), t1 = _mm256_unpackhi_pd(a0, a1);
  const __m256d t2 = _mm256_unpacklo_pd(a2, a3), t3 = _mm256_unpackhi_pd(a2, a3);
  c0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  c1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  c2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  c3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The sum of v's four lanes, added pairwise (lanes 0 + 2 and 1 + 3, then those two),
// the same way for every component that a pair loop sums in lanes.
inline double lanes_sum(__m256d v) {
  const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

}  // namespace quendar
#endif
