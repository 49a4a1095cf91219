// Eight doubles (and four) as the compiler's vectors, for the pair loops that take
// eight pairs at a time on a machine with AVX-512: the shuffles are written as lane
// lists, which the compiler turns into the machine's permutes, and the arithmetic as
// plain operators (no contraction into fused operations: each lane keeps the numbers
// of the one-pair form). The transposes turn eight records or rows into the columns of
// the loops, and three columns back into eight rows of four.
#pragma once

#if defined(__AVX512F__)
#include <cstdint>

namespace quendar::vec8 {

typedef double v8d __attribute__((vector_size(64)));
typedef double v4d __attribute__((vector_size(32)));
typedef double v2d __attribute__((vector_size(16)));
typedef int32_t v8i __attribute__((vector_size(32)));
typedef float v8f __attribute__((vector_size(32)));

inline v8d splat(double x) { return v8d{x, x, x, x, x, x, x, x}; }
inline v8d load8(const double* p) {
  v8d v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline v4d load4(const double* p) {
  v4d v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline v2d load2(const double* p) {
  v2d v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
// Eight values from p as doubles: read as they are, or taken from single precision
// (exactly).
inline v8d values8(const double* p) { return load8(p); }
inline v8d values8(const float* p) {
  v8f v;
  __builtin_memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, v8d);
}
inline void store8(double* p, v8d v) { __builtin_memcpy(p, &v, sizeof v); }
inline void store4(double* p, v4d v) { __builtin_memcpy(p, &v, sizeof v); }
inline void store2(double* p, v2d v) { __builtin_memcpy(p, &v, sizeof v); }
inline v4d low4(v8d v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
inline v4d high4(v8d v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
inline v2d low2(v4d v) { return __builtin_shufflevector(v, v, 0, 1); }
inline v8d two_rows(v4d a, v4d b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); }

// Lanes 0, 2, 4, 6 of a and b interleaved, and lanes 1, 3, 5, 7.
inline v8d unpack_lo(v8d a, v8d b) { return __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14); }
inline v8d unpack_hi(v8d a, v8d b) { return __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15); }
// The even and the odd pairs of lanes of a, then of b.
inline v8d pairs_even(v8d a, v8d b) { return __builtin_shufflevector(a, b, 0, 1, 4, 5, 8, 9, 12, 13); }
inline v8d pairs_odd(v8d a, v8d b) { return __builtin_shufflevector(a, b, 2, 3, 6, 7, 10, 11, 14, 15); }
// The even and the odd lanes of a, then of b: two values stored side by side apart.
inline v8d evens(v8d a, v8d b) { return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14); }
inline v8d odds(v8d a, v8d b) { return __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15); }

// The columns c[0..7] of eight records r[0..7] of eight values (a column the caller
// does not read costs nothing).
inline void transpose8(const v8d r[8], v8d c[8]) {
  const v8d t0 = unpack_lo(r[0], r[1]), t1 = unpack_hi(r[0], r[1]);
  const v8d t2 = unpack_lo(r[2], r[3]), t3 = unpack_hi(r[2], r[3]);
  const v8d t4 = unpack_lo(r[4], r[5]), t5 = unpack_hi(r[4], r[5]);
  const v8d t6 = unpack_lo(r[6], r[7]), t7 = unpack_hi(r[6], r[7]);
  const v8d u0 = pairs_even(t0, t2), u1 = pairs_odd(t0, t2), u2 = pairs_even(t1, t3), u3 = pairs_odd(t1, t3);
  const v8d u4 = pairs_even(t4, t6), u5 = pairs_odd(t4, t6), u6 = pairs_even(t5, t7), u7 = pairs_odd(t5, t7);
  c[0] = pairs_even(u0, u4);
  c[1] = pairs_even(u2, u6);
  c[2] = pairs_even(u1, u5);
  c[3] = pairs_even(u3, u7);
  c[4] = pairs_odd(u0, u4);
  c[5] = pairs_odd(u2, u6);
  c[6] = pairs_odd(u1, u5);
  c[7] = pairs_odd(u3, u7);
}

// The first three columns c0, c1, c2 of eight rows of four values, two by two in
// r[0..3] (the fourth value of each row not read).
inline void rows_of_three(const v8d r[4], v8d& c0, v8d& c1, v8d& c2) {
  const v8d a0 = unpack_lo(r[0], r[1]), a1 = unpack_hi(r[0], r[1]);
  const v8d a2 = unpack_lo(r[2], r[3]), a3 = unpack_hi(r[2], r[3]);
  c0 = __builtin_shufflevector(a0, a2, 0, 4, 1, 5, 8, 12, 9, 13);
  c1 = __builtin_shufflevector(a1, a3, 0, 4, 1, 5, 8, 12, 9, 13);
  c2 = __builtin_shufflevector(a0, a2, 2, 6, 3, 7, 10, 14, 11, 15);
}

// Columns x, y, z back into eight rows x, y, z, 0 (row k for lane k).
inline void rows_of_four(v8d x, v8d y, v8d z, v4d row[8]) {
  const v8d zero = {};
  const v8d a = unpack_lo(x, y), b = unpack_hi(x, y), c = unpack_lo(z, zero), d = unpack_hi(z, zero);
  const v8d e0 = __builtin_shufflevector(a, c, 0, 1, 8, 9, 2, 3, 10, 11);
  const v8d e1 = __builtin_shufflevector(b, d, 0, 1, 8, 9, 2, 3, 10, 11);
  const v8d e2 = __builtin_shufflevector(a, c, 4, 5, 12, 13, 6, 7, 14, 15);
  const v8d e3 = __builtin_shufflevector(b, d, 4, 5, 12, 13, 6, 7, 14, 15);
  row[0] = low4(e0);
  row[1] = low4(e1);
  row[2] = high4(e0);
  row[3] = high4(e1);
  row[4] = low4(e2);
  row[5] = low4(e3);
  row[6] = high4(e2);
  row[7] = high4(e3);
}

// Sums kept in four lanes take eight lanes' values as two blocks of four would add
// them: the first four lanes, then the last four.
inline v4d add_two_blocks(v4d sum, v8d v) { return (sum + low4(v)) + high4(v); }

}  // namespace quendar::vec8
#endif
