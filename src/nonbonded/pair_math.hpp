// Small inline helpers shared by the pair kernels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <omp.h>
#ifdef __AVX2__
#include <immintrin.h>
#endif

#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/vector_math.hpp"
#include "state/array.hpp"
#include "state/lists_state.hpp"

namespace quendar::pairs {

// Chunk of the round-robin schedule of the atom loops: a fixed assignment of atoms
// to threads (so that repeated evaluations give the same bits) that still balances
// the uneven list lengths.
constexpr int32_t chunk = 16;

// Takes the stored pair forces d·F of an atom-list segment (n pairs) off the partners,
// pair by pair in list order. With AVX2 four pairs are read at a time and each
// partner's x and y taken off as one two-lane vector, its z alone: the same
// subtractions in the same order (a partner met twice sees its first change), and
// nothing written but the partners' three components.
template <class Rows>
inline void scatter(const Rows& rows, double* g, const int32_t* e, int32_t n, const double* dx, const double* dy,
                    const double* dz) {
  int32_t m = 0;
#ifdef __AVX2__
  for (; m + 4 <= n; m += 4) {
    const __m256d x = _mm256_loadu_pd(dx + m), y = _mm256_loadu_pd(dy + m);
    const __m256d xy02 = _mm256_unpacklo_pd(x, y), xy13 = _mm256_unpackhi_pd(x, y);
    auto one = [&](int32_t l, __m128d v) __attribute__((always_inline)) {
      double* gj = g + 3 * rows.partner(e, m + l) - 3;
      _mm_storeu_pd(gj, _mm_sub_pd(_mm_loadu_pd(gj), v));
      gj[2] -= dz[m + l];
    };
    one(0, _mm256_castpd256_pd128(xy02));
    one(1, _mm256_castpd256_pd128(xy13));
    one(2, _mm256_extractf128_pd(xy02, 1));
    one(3, _mm256_extractf128_pd(xy13, 1));
  }
#endif
  for (; m < n; ++m) {
    double* gj = g + 3 * rows.partner(e, m) - 3;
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

// The planners below are called by every thread of a team (or outside a parallel
// region, where they run on the calling thread alone). Each thread takes a fixed
// slice of the positions; what the slices find is combined in slice order, by every
// thread for itself where that saves a barrier, so that the result is the same bits
// whatever the team size. They wait at few barriers: on a loaded machine each one
// waits for the slowest thread.
inline void team_slice(int64_t n, int32_t nth, int32_t me, int64_t& a, int64_t& b) {
  a = n * me / nth;
  b = n * (me + 1) / nth;
}

// Atom positions 1..n cut into one contiguous block per thread of about equal work:
// cost(i) for atom i (its pairs, weighted by their price) plus a fixed cost per atom
// (its gather and scatter). Thread t takes positions first[t]..first[t+1]-1; the cut
// depends only on the lists and the thread count, so that repeated evaluations give
// the same bits. longest is the largest len(i) met (the scratch a row needs).
struct Blocks {
  std::vector<int32_t> first;
  int32_t longest = 0;
};
// The cut as the team makes it: done holds, for each slice, the work of its
// positions up to each one; part[s+1] the total of slice s and longest its longest
// row. Any thread reads the cut from it (start) once team_blocks has returned.
// Block t opens at the first position k whose preceding work reaches t/nt of the
// total (past the end when none does).
struct BlockWork {
  std::vector<int64_t> done, part;
  std::vector<int32_t> slice, longest;  // slice boundaries (nth + 1), longest row
  int32_t nt = 1, n = 0;
  int32_t start(int32_t t) const {
    if (t <= 0 || n <= 0) return 1;
    if (t >= nt) return n + 1;
    int64_t total = 0;
    for (size_t s = 1; s < part.size(); ++s) total += part[s];
    // G(j), the work of positions 1..j, reaching total·t/nt, j = 0..n.
    auto reached = [&](int64_t v) { return v * nt >= total * t; };
    if (reached(0)) return 1;
    int64_t before = 0;
    for (size_t s = 0; s + 1 < slice.size(); ++s) {
      const int64_t after = before + part[s + 1];
      if (reached(after)) {
        const int64_t* d = done.data();
        const int64_t* j = std::partition_point(d + slice[s] + 1, d + slice[s + 1] + 1,
                                                [&](int64_t v) { return !reached(before + v); });
        return static_cast<int32_t>(j - d) + 1;
      }
      before = after;
    }
    return n + 1;
  }
  int32_t longest_row() const {
    int32_t m = 0;
    for (int32_t v : longest) m = v > m ? v : m;
    return m;
  }
};
template <class Cost, class Len>
inline void team_blocks(Cost cost, Len len, const int32_t* nv, int32_t n, int32_t nt, BlockWork& w) {
  constexpr int64_t per_atom = 8;
  const int32_t nth = omp_get_num_threads(), me = omp_get_thread_num();
#pragma omp single
  {
    w.nt = nt;
    w.n = n;
    w.done.resize(static_cast<size_t>(n) + 1);
    w.part.assign(static_cast<size_t>(nth) + 1, 0);
    w.slice.resize(static_cast<size_t>(nth) + 1);
    w.longest.assign(static_cast<size_t>(nth), 0);
  }
  int64_t a, e;
  team_slice(n, nth, me, a, e);
  // done[k] is the work of the slice's positions up to k.
  int64_t s = 0;
  int32_t lmax = 0;
  for (int64_t k = a + 1; k <= e; ++k) {
    const int32_t i = nv[k];
    const int32_t c = len(i);
    lmax = c > lmax ? c : lmax;
    s += cost(i) + per_atom;
    w.done[static_cast<size_t>(k)] = s;
  }
  w.slice[static_cast<size_t>(me)] = static_cast<int32_t>(a);
  if (me == nth - 1) w.slice[static_cast<size_t>(nth)] = n;
  w.part[static_cast<size_t>(me) + 1] = s;
  w.longest[static_cast<size_t>(me)] = lmax;
#pragma omp barrier
}
template <class Cost, class Len>
inline Blocks work_blocks(Cost cost, Len len, const int32_t* nv, int32_t n, int32_t nt) {
  BlockWork w;
  team_blocks(cost, len, nv, n, nt, w);
  Blocks b;
  b.first.resize(static_cast<size_t>(nt) + 1);
  for (int32_t t = 0; t <= nt; ++t) b.first[static_cast<size_t>(t)] = w.start(t);
  b.longest = w.longest_row();
  return b;
}
// The atoms nv[1..n] in the order of a space-filling curve through cells of about
// cell Å (Morton order of the cell indices, ties by position): consecutive rows then
// share most of their partners, so that a row finds their data and gradient entries
// in cache whatever the input order of the atoms. Element 0 of ord is unused. Depends
// only on the coordinates, not on the thread count.
//
// The team sorts the (code, position) words: each slice deals its words to buckets
// by the top bits of the code (up to 16, all of them in boxes of up to 32 cells an
// edge, so that no bucket needs sorting), in slice order so that a bucket keeps
// position order, and the buckets with lower bits left, dealt to the threads by
// their place, are sorted whole.
struct OrderWork {
  std::vector<uint64_t> word, dealt;
  std::vector<int32_t> count, place;  // per slice, per bucket: words, and where the next goes
  std::vector<int32_t> first;         // where each bucket starts
  std::vector<double> box;     // per slice: lowest and highest coordinates
};
inline void team_order(const double* x, const int32_t* nv, int32_t n, std::vector<int32_t>& ord,
                       OrderWork& w, double cell = 3.0) {
  constexpr int32_t top_bits = 16;
  const int32_t nth = omp_get_num_threads(), me = omp_get_thread_num();
#pragma omp single
  {
    ord.resize(static_cast<size_t>(n) + 1);  // every element written below
    ord[0] = 0;
    w.word.resize(static_cast<size_t>(n));
    w.dealt.resize(static_cast<size_t>(n));
    w.box.assign(6 * static_cast<size_t>(nth), 0.0);
  }
  if (n <= 0) return;
  int64_t a, e;
  team_slice(n, nth, me, a, e);
  // The extent, each slice folded from the first point as the whole fold starts: a
  // NaN there gives a NaN bound, a NaN elsewhere is passed over.
  {
    double lo[3] = {x[3 * nv[1] - 3], x[3 * nv[1] - 2], x[3 * nv[1] - 1]};
    double hi[3] = {lo[0], lo[1], lo[2]};
    for (int64_t k = a + 1; k <= e; ++k)
      for (int c = 0; c < 3; ++c) {
        const double v = x[3 * nv[k] - 3 + c];
        lo[c] = v < lo[c] ? v : lo[c];
        hi[c] = v > hi[c] ? v : hi[c];
      }
    for (int c = 0; c < 3; ++c) {
      w.box[6 * static_cast<size_t>(me) + c] = lo[c];
      w.box[6 * static_cast<size_t>(me) + 3 + c] = hi[c];
    }
  }
#pragma omp barrier
  double lo[3], inv[3];
  auto spread = [](uint32_t v) {  // the 10 bits of v at every third position
    v &= 0x3ffu;
    v = (v | (v << 16)) & 0x030000ffu;
    v = (v | (v << 8)) & 0x0300f00fu;
    v = (v | (v << 4)) & 0x030c30c3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
  };
  auto cell_of = [&](double v, int c) {
    const double t = (v - lo[c]) * inv[c];
    return t >= 1.0 ? static_cast<uint32_t>(std::min(t, 1023.0)) : 0u;
  };
  uint32_t high = 0;  // every bit a code may set
  for (int c = 0; c < 3; ++c) {
    double l = w.box[c], h = w.box[3 + c];
    for (int32_t t = 1; t < nth; ++t) {
      const double lt = w.box[6 * static_cast<size_t>(t) + c], ht = w.box[6 * static_cast<size_t>(t) + 3 + c];
      l = lt < l ? lt : l;
      h = ht > h ? ht : h;
    }
    // At most 2^10 cells per edge (30 bits of code); a NaN coordinate goes to cell 0.
    const double size = std::max(cell, (h - l) / 1023.0);
    inv[c] = size > 0.0 && std::isfinite(size) ? 1.0 / size : 0.0;
    lo[c] = l;
    // The highest point has the largest cell index of its axis.
    uint32_t q = cell_of(h, c), mask = 0;
    while (q != 0u) {
      mask = (mask << 1) | 1u;
      q >>= 1;
    }
    high |= spread(mask) << c;
  }
  int32_t nbits = 0;
  while (nbits < 32 && (high >> nbits) != 0u) ++nbits;
  const int32_t shift = std::max(0, nbits - top_bits);
  const uint32_t nbk = 1u << (nbits - shift);
#pragma omp single
  {
    w.count.assign(static_cast<size_t>(nbk) * nth, 0);
    w.place.resize(static_cast<size_t>(nbk) * nth);
    w.first.resize(static_cast<size_t>(nbk) + 1);
  }
  int32_t* cnt = w.count.data() + static_cast<size_t>(me) * nbk;
  for (int64_t k = a + 1; k <= e; ++k) {
    uint32_t code = 0;
    for (int c = 0; c < 3; ++c) code |= spread(cell_of(x[3 * nv[k] - 3 + c], c)) << c;
    w.word[static_cast<size_t>(k - 1)] = static_cast<uint64_t>(code) << 32 | static_cast<uint64_t>(k);
    ++cnt[code >> shift];
  }
#pragma omp barrier
  // Where each bucket starts, and this slice's place in each.
#pragma omp single
  {
    int32_t at = 0;
    for (uint32_t b = 0; b < nbk; ++b) {
      w.first[b] = at;
      for (int32_t t = 0; t < nth; ++t) at += w.count[static_cast<size_t>(t) * nbk + b];
    }
    w.first[nbk] = at;
  }
  const int32_t* first = w.first.data();
  int32_t* mine = w.place.data() + static_cast<size_t>(me) * nbk;
  for (uint32_t b = 0; b < nbk; ++b) {
    int32_t at = first[b];
    for (int32_t t = 0; t < me; ++t) at += w.count[static_cast<size_t>(t) * nbk + b];
    mine[b] = at;
  }
  for (int64_t k = a; k < e; ++k) {
    const uint64_t v = w.word[static_cast<size_t>(k)];
    w.dealt[static_cast<size_t>(mine[static_cast<uint32_t>(v >> 32) >> shift]++)] = v;
  }
#pragma omp barrier
  // A bucket goes to the thread whose slice of the places holds its start.
  for (uint32_t b = 0; b < nbk; ++b) {
    if (first[b] == first[b + 1] || static_cast<int64_t>(first[b]) * nth / n != me) continue;
    uint64_t* d = w.dealt.data();
    if (shift > 0) std::sort(d + first[b], d + first[b + 1]);
    for (int32_t k = first[b]; k < first[b + 1]; ++k)
      ord[static_cast<size_t>(k) + 1] = nv[static_cast<uint32_t>(d[k])];
  }
#pragma omp barrier
}
inline std::vector<int32_t> spatial_order(const double* x, const int32_t* nv, int32_t n,
                                          double cell = 3.0) {
  std::vector<int32_t> ord;
  OrderWork w;
  team_order(x, nv, n, ord, w, cell);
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

// Screened Coulomb + dispersion of one listed pair of the real-space Ewald sum at R² =
// r2 (soft-core terms included), from y = 1/R, ec = erfc(alpha R) and ex =
// exp(-alpha² R²) formed in a pass of their own: qi carries the Coulomb factor, cj the
// dispersion coefficient (energy cj/R⁶), g1 = 2 alpha/sqrt(pi); both terms switched off
// by S((R - rs)·wsw) over the last 1/wsw before the cut-off. f is (dE/dR)/R, vir R·dE/dR.
inline CoulombDispersion screened_coulomb_dispersion(double r2, double y, double ec, double ex, double qi,
                                                     double qj, double cj, double g1, double rs, double wsw) {
  const double r = r2 * y;
  const double y2 = y * y;
  const double qij = qi * qj;
  const double b0 = ec * y;
  const double eq = qij * b0;
  const double ed = cj * y2 * y2 * y2;
  const double ge = -((g1 * ex + b0) * qij + 6.0 * ed) * y2;
  const double t = (r - rs) * wsw;
  const double sw = smooth5_clamped(t), dsw = dsmooth5_clamped(t);
  const double f = dsw * wsw * (ed + eq) * y + sw * ge;
  return {f, sw * eq, sw * ed, r2 * f};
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

// The harmonic wall of the repulsion inside each box face, at an atom at x of weight
// ec: force constant kw, walls at ±wall (Å from the box centre). Adds the energy to e
// and r·dE/dr to v, sets the wall's gradient fw; returns whether the atom felt it.
inline bool box_wall(const double x[3], const double wall[3], double kw, double ec, double fw[3], double& e,
                     double& v) {
  bool felt = false;
  for (int c = 0; c < 3; ++c) {
    fw[c] = 0.0;
    if (std::fabs(x[c]) > wall[c]) {
      const double dl = x[c] - std::copysign(wall[c], x[c]);
      const double f = kw * dl * ec;
      e += f * dl;
      fw[c] = 2.0 * f;
      v += 2.0 * f * x[c];
      felt = true;
    }
  }
  return felt;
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

// Whether any of the soft-core terms rv[1..n] is not zero: without one, the pair loops
// may leave them out of s², where adding their zeros would change no bit.
inline bool any_soft_core(const double* rv, int64_t n) {
  return n > 0 && std::any_of(rv + 1, rv + 1 + n, [](double v) { return v != 0.0; });
}

}  // namespace quendar::pairs
