// Vector reads and moves of the atom lists' entries in either of their forms
// (PackedPairs, one word per pair; WidePairs, the partner and then the flags), for the
// kernels that take several entries at a time. A kernel is instantiated for each form
// and chosen once for the structure's lists (with_atom_rows); these helpers are its
// only reads of the words, so that the packed kernel does what it did before the wide
// form existed. The flags of an entry carry the image and side bits in the places of
// a packed word (pair_image_shift, pair_partner_bits), with the partner's bits below
// them (packed) or zero (wide): shifts and masks of the flags read both alike.
#pragma once

#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "state/lists_state.hpp"

namespace quendar {

// Entry m of the row of form F that starts at e.
template <class F>
inline const int32_t* entry_at(const int32_t* e, int64_t m) {
  return e + F::words * m;
}
template <class F>
inline int32_t* entry_at(int32_t* e, int64_t m) {
  return e + F::words * m;
}

// Entry k of src copied to place c of out (the same form; out may be src, c <= k).
template <class F>
inline void copy_entry(const int32_t* src, int64_t k, int32_t* out, int64_t c) {
  for (int32_t w = 0; w < F::words; ++w) out[F::words * c + w] = src[F::words * k + w];
}

// Whether the first n entries of rows a and b (form F) hold the same partners in the
// same images, entry by entry (the side bits of the charge-field entries aside).
template <class F>
inline bool same_entries(const int32_t* a, const int32_t* b, int32_t n) {
  constexpr uint32_t sides = 3u << pair_partner_bits;
  uint32_t differ = 0;
  if constexpr (F::words == 1) {
#pragma omp simd reduction(| : differ)
    for (int32_t k = 0; k < n; ++k) differ |= (static_cast<uint32_t>(a[k]) ^ static_cast<uint32_t>(b[k])) & ~sides;
  } else {
#pragma omp simd reduction(| : differ)
    for (int32_t k = 0; k < n; ++k)
      differ |= (static_cast<uint32_t>(a[2 * k]) ^ static_cast<uint32_t>(b[2 * k])) |
                ((static_cast<uint32_t>(a[2 * k + 1]) ^ static_cast<uint32_t>(b[2 * k + 1])) & ~sides);
  }
  return differ == 0;
}

#if defined(__AVX2__)
// The four entries from e: their partners into j, their flags into flags.
template <class F>
inline void four_entries(const int32_t* e, __m128i& j, __m128i& flags) {
  if constexpr (F::words == 1) {
    flags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
    j = _mm_and_si128(flags, _mm_set1_epi32(static_cast<int32_t>(pair_partner_limit - 1)));
  } else {
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 4)));
    j = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    flags = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
}

// The eight entries from e, likewise.
template <class F>
inline void eight_entries(const int32_t* e, __m256i& j, __m256i& flags) {
  if constexpr (F::words == 1) {
    flags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e));
    j = _mm256_and_si256(flags, _mm256_set1_epi32(static_cast<int32_t>(pair_partner_limit - 1)));
  } else {
    // Within each half, the partners (flags) of entries 0, 1, 4, 5 and 2, 3, 6, 7: the
    // pairs of them put back in order.
    const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e)));
    const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + 8)));
    j = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                 _MM_SHUFFLE(3, 1, 2, 0));
    flags = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
                                     _MM_SHUFFLE(3, 1, 2, 0));
  }
}
#endif

}  // namespace quendar
