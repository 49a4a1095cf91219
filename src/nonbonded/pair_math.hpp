// Small inline helpers shared by the pair kernels.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "state/array.hpp"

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
