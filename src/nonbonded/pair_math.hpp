// Small inline helpers shared by the pair kernels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/rsqrt.hpp"
#include "base/switching.hpp"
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
// cost(i) for atom i (its pairs, weighted by their price) plus a fixed cost per atom
// (its gather and scatter). Thread t takes positions first[t]..first[t+1]-1; the cut
// depends only on the lists and the thread count, so that repeated evaluations give
// the same bits. longest is the largest len(i) met (the scratch a row needs).
struct Blocks {
  std::vector<int32_t> first;
  int32_t longest = 0;
};
template <class Cost, class Len>
inline Blocks work_blocks(Cost cost, Len len, const int32_t* nv, int32_t n, int32_t nt) {
  constexpr int64_t per_atom = 8;
  Blocks b;
  b.first.assign(static_cast<size_t>(nt) + 1, n + 1);
  b.first[0] = 1;
  int64_t total = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t c = len(nv[k]);
    b.longest = c > b.longest ? c : b.longest;
    total += cost(nv[k]) + per_atom;
  }
  int64_t done = 0;
  int32_t t = 1;
  for (int32_t k = 1; k <= n && t < nt; ++k) {
    // Position k opens block t once the blocks before it hold their share.
    while (t < nt && done * nt >= total * t) b.first[static_cast<size_t>(t++)] = k;
    done += cost(nv[k]) + per_atom;
  }
  return b;
}

// The atoms nv[1..n] in the order of a space-filling curve through cells of about
// cell Å (Morton order of the cell indices, ties by position): consecutive rows then
// share most of their partners, so that a row finds their data and gradient entries
// in cache whatever the input order of the atoms. Element 0 is unused. Depends only
// on the coordinates, not on the thread count.
inline std::vector<int32_t> spatial_order(const double* x, const int32_t* nv, int32_t n,
                                          double cell = 3.0) {
  std::vector<int32_t> ord(static_cast<size_t>(n) + 1, 0);
  if (n <= 0) return ord;
  double lo[3] = {x[3 * nv[1] - 3], x[3 * nv[1] - 2], x[3 * nv[1] - 1]};
  double hi[3] = {lo[0], lo[1], lo[2]};
  for (int32_t k = 1; k <= n; ++k)
    for (int c = 0; c < 3; ++c) {
      const double v = x[3 * nv[k] - 3 + c];
      lo[c] = v < lo[c] ? v : lo[c];
      hi[c] = v > hi[c] ? v : hi[c];
    }
  // At most 2^10 cells per edge (30 bits of code); a NaN coordinate goes to cell 0.
  double inv[3];
  for (int c = 0; c < 3; ++c) {
    const double h = std::max(cell, (hi[c] - lo[c]) / 1023.0);
    inv[c] = h > 0.0 && std::isfinite(h) ? 1.0 / h : 0.0;
  }
  auto spread = [](uint32_t v) {  // bits of v at every third position
    uint32_t r = 0;
    for (int b = 0; b < 10; ++b) r |= ((v >> b) & 1u) << (3 * b);
    return r;
  };
  std::vector<uint32_t> key(static_cast<size_t>(n)), tmp(key.size());
  std::vector<int32_t> pos(key.size()), tpos(key.size());
  for (int32_t k = 1; k <= n; ++k) {
    uint32_t code = 0;
    for (int c = 0; c < 3; ++c) {
      const double t = (x[3 * nv[k] - 3 + c] - lo[c]) * inv[c];
      const uint32_t q = t >= 1.0 ? static_cast<uint32_t>(std::min(t, 1023.0)) : 0u;
      code |= spread(q) << c;
    }
    key[static_cast<size_t>(k - 1)] = code;
    pos[static_cast<size_t>(k - 1)] = k;
  }
  // Stable radix sort of the 30-bit codes, 10 bits a pass (equal codes keep their order).
  for (int shift = 0; shift < 30; shift += 10) {
    std::vector<int32_t> count(1025, 0);
    for (uint32_t c : key) ++count[((c >> shift) & 1023u) + 1];
    for (size_t b = 1; b < count.size(); ++b) count[b] += count[b - 1];
    for (size_t k = 0; k < key.size(); ++k) {
      const size_t to = static_cast<size_t>(count[(key[k] >> shift) & 1023u]++);
      tmp[to] = key[k];
      tpos[to] = pos[k];
    }
    key.swap(tmp);
    pos.swap(tpos);
  }
  for (int32_t k = 1; k <= n; ++k) ord[static_cast<size_t>(k)] = nv[pos[static_cast<size_t>(k - 1)]];
  return ord;
}

// The cut by the pairs of row `row`.
inline Blocks pair_blocks(const Counts<int32_t>& nl, int32_t row, const int32_t* nv, int32_t n,
                          int32_t nt) {
  auto pairs = [&](int32_t i) -> int32_t { return nl(row, i); };
  return work_blocks(pairs, pairs, nv, n, nt);
}

// Short-range Coulomb + dispersion of one listed pair at R² = r2 (soft-core terms
// included): qi carries the Coulomb factor, cj the dispersion coefficient of the pair
// (energy cj/R⁶), the whole multiplied by the split S(R/rswap) (drsw = 1/rswap). f is
// (dE/dR)/R, zero beyond rswap and for a NaN distance, as are the energies and R·dE/dR.
struct CoulombDispersion {
  double f, eq, ed, vir;
};
inline CoulombDispersion coulomb_dispersion(double r2, double qi, double qj, double cj, double drsw,
                                            double drsw2) {
  const double y = frsqrt(r2);
  const double y2 = y * y;
  const double eq = qi * qj * y;
  const double ed = cj * y2 * y2 * y2;
  const double ge = -(6.0 * ed + eq) * y2;
  const double t = r2 * y * drsw;
  const bool in = t <= 1.0;  // false beyond rswap and for a NaN distance
  const double sw = smooth5(t);
  const double gs = t * dsmooth5_t2(t) * (eq + ed) * drsw2;
  const double f = in ? ge * sw + gs : 0.0;
  return {f, in ? eq * sw : 0.0, in ? ed * sw : 0.0, in ? r2 * f : 0.0};
}

// Exponential repulsion a·exp(mb·R) of one listed pair at R² = r2 (mb = -b < 0),
// switched on over (R - rmin3)·dlims in [0, 1]: gg is (dE/dR)/R, e the energy and vir
// R·dE/dR.
struct Repulsion {
  double gg, e, vir;
};
// The same from R = sqrt(r2) and the exponential ex = exp(mb·R) already formed (a
// loop may form them in a pass of its own, so that no vector register lives across
// the vector exponential's call).
inline Repulsion repulsion_from(double r2, double r, double ex, double a, double mb, double rmin3,
                                double dlims) {
  const double ee = a * ex;
  const double t = (r - rmin3) * dlims;
  const double sw = smooth5_clamped(t), dsw = dsmooth5_clamped(t);
  const double gg = (mb * ee * sw + ee * dsw * dlims) / r;
  return {gg, ee * sw, r2 * gg};
}
inline Repulsion repulsion(double r2, double a, double mb, double rmin3, double dlims) {
  const double r = std::sqrt(r2);
  return repulsion_from(r2, r, std::exp(mb * r), a, mb, rmin3, dlims);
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
