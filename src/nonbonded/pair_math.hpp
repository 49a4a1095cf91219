// Small inline helpers shared by the pair kernels.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "state/array.hpp"

// The exponential has vector forms (several pairs per call, 1-ulp accurate, from the
// vector math library linked with the program): pair loops marked `omp simd` that
// call std::exp then vectorise.
extern "C" {
#pragma omp declare simd notinbranch
double exp(double) noexcept;
}

namespace quendar::pairs {

// Chunk of the round-robin schedule of the atom loops: a fixed assignment of atoms
// to threads (so that repeated evaluations give the same bits) that still balances
// the uneven list lengths.
constexpr int32_t chunk = 16;

// Takes the stored pair forces d·F of a list segment (n pairs) off the partners.
inline void scatter(double* g, const int32_t* e, int32_t n, const double* dx, const double* dy,
                    const double* dz) {
  for (int32_t m = 0; m < n; ++m) {
    double* gj = g + 3 * e[2 * m] - 3;
    gj[0] -= dx[m];
    gj[1] -= dy[m];
    gj[2] -= dz[m];
  }
}

// Raw view of a count table (rows of one particle contiguous), read once per
// particle outside the pair loops.
template <class T>
struct Counts {
  const T* d = nullptr;
  int64_t ld = 0, lb1 = 1, lb2 = 1;
  explicit Counts(const Array<T, 2>& a)
      : d(a.data()), ld(a.extent(1)), lb1(a.lbound(1)), lb2(a.lbound(2)) {}
  T operator()(int32_t row, int64_t i) const { return d[(i - lb2) * ld + row - lb1]; }
};

// Atom positions 1..n cut into one contiguous block per thread of about equal work:
// the pairs of row `row` plus a fixed cost per atom (its gather and scatter). Thread t
// takes positions first[t]..first[t+1]-1; the cut depends only on the lists and the
// thread count, so that repeated evaluations give the same bits. longest is the
// largest row met.
struct Blocks {
  std::vector<int32_t> first;
  int32_t longest = 0;
};
inline Blocks pair_blocks(const Counts<int32_t>& nl, int32_t row, const int32_t* nv, int32_t n,
                          int32_t nt) {
  constexpr int64_t per_atom = 8;
  Blocks b;
  b.first.assign(static_cast<size_t>(nt) + 1, n + 1);
  b.first[0] = 1;
  int64_t total = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t c = nl(row, nv[k]);
    b.longest = c > b.longest ? c : b.longest;
    total += c + per_atom;
  }
  int64_t done = 0;
  int32_t t = 1;
  for (int32_t k = 1; k <= n && t < nt; ++k) {
    // Position k opens block t once the blocks before it hold their share.
    while (t < nt && done * nt >= total * t) b.first[static_cast<size_t>(t++)] = k;
    done += nl(row, nv[k]) + per_atom;
  }
  return b;
}

// Per-particle table read as base()[i]; zeros (particles 0..n) when the table is not
// allocated, as for a structure laid out without soft-core terms.
struct PerAtom {
  std::vector<double> zeros;
  const double* b = nullptr;
  PerAtom(const Array<double>& a, int64_t n) {
    if (a.allocated()) {
      b = a.base();
    } else {
      zeros.assign(static_cast<size_t>(n) + 1, 0.0);
      b = zeros.data();
    }
  }
};

}  // namespace quendar::pairs
