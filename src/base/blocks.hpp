// Contiguous static blocks of a loop over the threads (thread t < n mod T takes
// n div T + 1 iterations from t (n div T + 1), the others n div T from
// n mod T + t (n div T)), and sums over fixed blocks of the loop added in block
// order, so that a sum depends neither on which thread finishes first nor on how
// many threads there are.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/parallel.hpp"

namespace quendar {

// The solver's columns (a few 10⁴ values) moved by the team, op(c) for c in [0, n):
// each thread moves the values its region wrote most of, where they lie in its own
// cache, instead of one thread pulling every line across the cores. Exact, whatever
// the split.
template <class Op>
void team_columns(int64_t n, Op&& op) {
#pragma omp parallel for schedule(static) num_threads(team_for(n))
  for (int64_t c = 0; c < n; ++c) op(c);
}

struct Block {
  int64_t lo = 0, hi = 0;  // [lo, hi)
};

inline Block static_block(int64_t n, int32_t nt, int32_t t) {
  const int64_t q = n / nt, r = n % nt;
  const int64_t lo = t < r ? t * (q + 1) : r + t * q;
  return {lo, lo + (t < r ? q + 1 : q)};
}

// Whether a[c] and b[c] hold the same bits for every c in [0, n): each thread compares
// its static block, so that a long comparison before a pass does not keep the team
// waiting on one thread.
inline bool team_same_bits(const double* a, const double* b, int64_t n) {
  const int32_t nt = team_for(n);
  if (nt <= 1) return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n) * sizeof(double)) == 0;
  int32_t differ = 0;
#pragma omp parallel num_threads(nt) reduction(| : differ)
  {
    const Block bl = static_block(n, omp_get_num_threads(), omp_get_thread_num());
    if (bl.hi > bl.lo)
      differ |= static_cast<int32_t>(
          std::memcmp(a + bl.lo, b + bl.lo, static_cast<size_t>(bl.hi - bl.lo) * sizeof(double)) != 0);
  }
  return differ == 0;
}

// Blocks of the sums below: one for a loop too short for a team, otherwise a fixed
// number whatever the thread count.
inline int32_t sum_blocks(int64_t n) { return n < 4096 ? 1 : 64; }

// Sum over i in [0, n) of f(i), N values at a time: f(i, acc) adds into acc[0..N).
// Each of the sum_blocks(n) blocks is summed in increasing i, the threads taking
// contiguous runs of blocks, and the block sums are added in block order: the
// result is the same bits at any thread count. Then, in the same region, every
// thread runs after(total) (whose worksharing loops share the region's team), which
// saves a second region where a loop over the sum follows. The team takes the loop
// from per_thread iterations a thread on (team_for).
struct NoSumAfter {
  void operator()(const double*) const {}
};
template <int N, class F, class After = NoSumAfter>
void ordered_sums(int64_t n, double (&total)[N], F f, After after = {}, int64_t per_thread = cheap_per_thread) {
  const int32_t nb = sum_blocks(n);
  const int32_t nt = std::min(team_for(n, per_thread), nb);
  std::vector<double> part(static_cast<size_t>(nb) * N, 0.0);
  auto sum_parts = [&](double* t) {
    for (int k = 0; k < N; ++k) t[k] = 0.0;
    for (int32_t blk = 0; blk < nb; ++blk)
      for (int k = 0; k < N; ++k) t[k] += part[static_cast<size_t>(blk) * N + k];
  };
#pragma omp parallel num_threads(nt)
  {
    const Block tb = static_block(nb, omp_get_num_threads(), omp_get_thread_num());
    for (int64_t blk = tb.lo; blk < tb.hi; ++blk) {
      const Block b = static_block(n, nb, static_cast<int32_t>(blk));
      double acc[N] = {};
      for (int64_t i = b.lo; i < b.hi; ++i) f(i, acc);
      for (int k = 0; k < N; ++k) part[static_cast<size_t>(blk) * N + k] = acc[k];
    }
    if constexpr (!std::is_same_v<After, NoSumAfter>) {
#pragma omp barrier
      double t[N];
      sum_parts(t);
      after(static_cast<const double*>(t));
    }
  }
  sum_parts(total);
}

// Sum of f(i) over [0, n).
template <class F>
double ordered_sum(int64_t n, F f, int64_t per_thread = cheap_per_thread) {
  double s[1];
  ordered_sums<1>(n, s, [&](int64_t i, double* acc) { acc[0] += f(i); }, NoSumAfter{}, per_thread);
  return s[0];
}

// Items per thread of a sum over the atoms (or the particles) between an
// evaluation's passes: the temperature, the thermostat's kinetic energy, the box
// dipole, the surface term. Each atom reads three values or more and adds a few
// products (about four values' worth of a cheap loop), and between the passes the
// team is still spinning, so that one thread alone over a box of a few thousand atoms
// (30-90 µs a sum) kept the other threads of the team waiting through each such sum,
// several a step. Where the team sleeps soon (between_passes_per_thread) it stays on
// the calling thread up to the larger grain. The blocks of the sum are fixed by n
// alone: the team moves no bit.
inline int64_t atoms_between_passes_per_thread() { return between_passes_per_thread() / 4; }

// The sum of ordered_sums(n, total, f) where f(i, acc) adds each of the N values
// value(i, v) writes into acc[0..N) once (acc[k] += v[k]), the same bits: for a sum
// of one block (n below 4096) the values are made by the team from per_thread items
// a thread on and then added in item order by the calling thread, as the block's
// loop adds them; otherwise the blocks as in ordered_sums. For sums whose items cost
// much more than their additions (a molecule's momentum and virial), which one block
// would leave to one thread.
template <int N, class V>
void ordered_value_sums(int64_t n, double (&total)[N], V value, int64_t per_thread) {
  auto add = [&](int64_t i, double* acc) {
    double v[N];
    value(i, v);
    for (int k = 0; k < N; ++k) acc[k] += v[k];
  };
  const int32_t nt = team_for(n, per_thread);
  if (sum_blocks(n) > 1 || nt <= 1) {
    ordered_sums<N>(n, total, add, NoSumAfter{}, per_thread);
    return;
  }
  std::vector<double> v(static_cast<size_t>(n) * N);
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t i = 0; i < n; ++i) value(i, v.data() + N * i);
  double acc[N] = {};
  for (int64_t i = 0; i < n; ++i)
    for (int k = 0; k < N; ++k) acc[k] += v[static_cast<size_t>(N * i + k)];
  // The one block's sum added to zero, as ordered_sums adds its block sums.
  for (int k = 0; k < N; ++k) {
    total[k] = 0.0;
    total[k] += acc[k];
  }
}

}  // namespace quendar
