// Passes over the charge-field rows, which list each pair of atoms once with the ends
// that take a field from it: the pass that deals the rows to the threads, and the
// damping correction of the innermost shell, where each pair loses the fraction
// exp(-a s³)·W(s) of its bare field q d/s³ (s² = r² plus the soft-core terms, W the
// quintic switch from rmind over 1/dlims) at each end that takes one; and the row of the
// dipole field, a product of the pairs' fixed tensor coefficients with the dipoles.
// Fields in e/Å², no Coulomb factor.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__AVX512F__) || defined(__AVX__)
#include <immintrin.h>
#endif

#include "base/errors.hpp"
#include "base/front_lanes.hpp"
#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "base/switching.hpp"
#include "base/vec8.hpp"
#include "base/work_units.hpp"
#include "lists/row_entries.hpp"
#include "nonbonded/pair_math.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Image shifts of a pass that sums without periodic images: every offset reads 0.
inline constexpr double no_images[81] = {};


struct FieldDamping;

// What an end of a shell-1 pair loses of the bare field 1/s³ per unit charge and
// separation, at s² = r2 (y = 1/s): exp(-a s³)/s³, a the exponent of its own type
// first, weighted 1 below rmind, by the quintic switch over [rmind, rmind + 1/dlims]
// and 0 beyond.
[[gnu::always_inline]] inline double damped_bare(double r2, double y, double s, double a, double rmind,
                                                 double dlims) {
  return y * y * y * inline_exp(-a * r2 * s) * smooth5_clamped_powers_first((s - rmind) * dlims);
}

// The pairs of atom i's row gathered for the vector loops: partner j, the displacement
// d = x_i - (x_j + ds[o]), s² = d² plus both ends' soft-core terms, the charge seen by
// each end that takes a field from the pair (qo = q_j at the owner, qp = q_i at the
// partner, 0 at an end that takes none) and, over shell 1, the damping exponents of
// both ends; (px, py, pz) is room for the field each pair gives its partner. Past
// shell 1, a pair whose s² exceeds the bound keep, where its field is exactly zero, is
// left out: n pairs are kept, the first n1 those of shell 1. The lanes past them, up
// to whole_lanes(n), hold pairs that add exactly zero (d = 0, s² = 1, no charges), and
// the exponents past n1, up to whole_lanes(n1), are infinite (no damping), so that
// the loops need no remainder.
// One per thread (row_pairs).
struct RowPairs {
  int32_t n = 0, n1 = 0;
  double s2max = 0.0;  // the largest s² kept
  bool asym = false;   // some shell-1 pair's exponents differ between its ends
  std::vector<int32_t> jn;
  std::vector<double> buf;
  double *dx = nullptr, *dy = nullptr, *dz = nullptr, *s2 = nullptr, *qo = nullptr, *qp = nullptr,
         *a_own = nullptr, *a_par = nullptr, *px = nullptr, *py = nullptr, *pz = nullptr;
  // The smallest and largest partner kept by the gathers since the bounds were set, or
  // the bounds set if beyond them.
  int32_t lo = 0, hi = 0;
  void gather(const FieldDamping& fd, int32_t i, int32_t count, const double* x, const double* ds,
              double keep = std::numeric_limits<double>::infinity());
  // Adds the owner i's field f and -(px, py, pz)_m at the partners of the first count
  // pairs into the atom column col (atom j at stride (j - 1)).
  void add(int32_t i, const double f[3], int32_t count, double* col, int64_t stride) const {
    for (int32_t m = 0; m < count; ++m) {
      double* fj = col + stride * (jn[static_cast<size_t>(m)] - 1);
      fj[0] -= px[m];
      fj[1] -= py[m];
      fj[2] -= pz[m];
    }
    double* fi = col + stride * (i - 1);
    for (int q = 0; q < 3; ++q) fi[q] += f[q];
  }
};
RowPairs& row_pairs();

// The factors of a pair's field per unit charge and separation at its two ends, where
// they differ.
struct EndFactors {
  double own, par;
};

// Both ends of the gathered pairs m0 <= m < m1 of a row (whole vectors, or up to the
// padded end) whose field per unit charge and separation is c = factor(m), a double
// when it is the same at both ends (it depends on r alone) or EndFactors: q_j c d at
// the owner, added into f, and q_i c (-d) at the partner, in (px, py, pz) (each where
// its side counts), in one vector loop. The factor is best a lambda that captures by
// value, so that the loop reads no pointer through it.
template <class Factor>
void both_ends(const RowPairs& rp, int32_t m0, int32_t m1, double f[3], Factor&& factor) {
  const double *dx = rp.dx, *dy = rp.dy, *dz = rp.dz, *qo = rp.qo, *qp = rp.qp;
  double *px = rp.px, *py = rp.py, *pz = rp.pz;
  double fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : fx, fy, fz)
  for (int32_t m = m0; m < m1; ++m) {
    const auto c = factor(m);
    double c_own, c_par;
    if constexpr (std::is_same_v<std::decay_t<decltype(c)>, EndFactors>) {
      c_own = qo[m] * c.own;
      c_par = qp[m] * c.par;
    } else {
      c_own = qo[m] * c;
      c_par = qp[m] * c;
    }
    fx += c_own * dx[m];
    fy += c_own * dy[m];
    fz += c_own * dz[m];
    px[m] = c_par * dx[m];
    py[m] = c_par * dy[m];
    pz[m] = c_par * dz[m];
  }
  f[0] += fx;
  f[1] += fy;
  f[2] += fz;
}

// Both ends of every gathered pair of owner i's row, as above, added into the atom
// column col (stride values per atom).
template <class Factor>
void both_ends(const RowPairs& rp, int32_t i, double* col, int64_t stride, Factor&& factor) {
  double f[3] = {0.0, 0.0, 0.0};
  both_ends(rp, 0, whole_lanes(rp.n), f, std::forward<Factor>(factor));
  rp.add(i, f, rp.n, col, stride);
}

// What the damping of a row reads, taken once per call.
struct FieldDamping {
  const int32_t* rows = nullptr;   // charge-field words; null when there is no list
  bool wide = false;               // the rows' form: WidePairs, else PackedPairs
  const int64_t* start = nullptr;  // start of atom i's row at start[i]
  pairs::Counts<int32_t> counts;   // shell counts (k, i)
  const double* qe = nullptr;
  const double* adamp = nullptr;   // element max_types ti + tj
  const int32_t* ty = nullptr;
  pairs::PerAtom soft;             // soft-core terms (zeros when the structure has none)
  bool soft_any = false;           // some atom has a soft-core term
  double rmind = 0.0, dlims = 2.0;

  FieldDamping(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st, const CheckedSettings& chk,
               const ListState& ls);

  // Pairs of atom i's row in shell k (the rows' shells are nested prefixes).
  int32_t count(int32_t k, int32_t i) const { return rows ? counts(k, i) : 0; }
  // Adds the damping of the shell-1 pairs of atom i's row into the atom column col
  // (atom j at stride (j - 1)): the owner's side with q_j and d = x_i - (x_j + ds[o]),
  // the partner's side with q_i, -d and the exponent of its own type first.
  void row(int32_t i, const double* x, const double* ds, double* col, int64_t stride = 3) const;
  // The same from the row's pairs gathered in rp (at least its shell-1 pairs).
  void damp(const RowPairs& rp, int32_t i, double* col, int64_t stride) const;
};

// The rows of atoms 1..nato (every atom owns a row, polarizable or not) in shells up to
// shell, dealt to the threads in runs of owners of about equal pair counts: row(i, col)
// adds what owner i's row gives into the atom column col (stride values per atom), at
// the two ends of the pairs it gathers through the thread's row_pairs() (whose partner
// bounds tell which atoms a unit wrote) and nowhere else. The units' columns are
// added in unit order into column (zeroed here), so that the sums have the same bits
// whichever thread runs a unit; then every thread of the region runs after() (when
// given), whose worksharing loops (which must not throw) read the summed column. A
// failure of a unit is raised after the region.
struct NoAfter {
  void operator()() const {}
};
template <class Row, class After = NoAfter>
void row_pass(const FieldDamping& fd, int32_t shell, int32_t nato, int64_t stride, double* column, Row&& row,
              After&& after = {}) {
  const int64_t ld = stride * nato;
  const int32_t nt = team();
  const int32_t nunit = unit_count(nato, nt, units_per_thread);
  const std::vector<int32_t> runs = dealt_cost_bounds(1, nato, nunit, [&](int32_t i) { return fd.count(shell, i); });
  UnitColumns& units = pass_columns();
  units.shape(nunit, ld, nt);
  UnitDealer dealer(nunit);
  RegionFailure fail;
  // A single unit writes the column itself; several write their own and are added into
  // it after the barrier that opens add_into, which the zeroing need not wait for.
  if (nunit <= 1) std::fill(column, column + ld, 0.0);
#pragma omp parallel num_threads(nt)
  {
    if (nunit > 1) {
#pragma omp for schedule(static) nowait
      for (int64_t c = 0; c < ld; ++c) column[c] = 0.0;
    }
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
      const int32_t i0 = runs[static_cast<size_t>(u)], i1 = runs[static_cast<size_t>(u) + 1] - 1;
      double* col = units.open(u, 0, ld, column);
      // The atoms a unit writes: its owners and the partners its rows gathered, so that
      // only their rows of the column are searched for what it wrote.
      RowPairs& rp = row_pairs();
      rp.lo = i0;
      rp.hi = i1;
      fail.guard([&] {
        for (int32_t i = i0; i <= i1; ++i) {
          // The next row's words are asked for while this one runs (each row starts a
          // stream of its own).
          if (i < i1 && fd.rows)
            prefetch_words(fd.rows + fd.start[i + 1], (fd.wide ? WidePairs::words : 1) * fd.count(shell, i + 1));
          row(i, col);
        }
      });
      units.close(u, stride * (rp.lo - 1), stride * rp.hi);
    }
    units.add_into(column, 0, ld);
    if constexpr (!std::is_same_v<std::decay_t<After>, NoAfter>) {
#pragma omp barrier
      after();
    }
  }
  fail.raise();
}

// The damping of every row, assigned to the atom column d (3 nato values); then, in
// the same region, after() as in row_pass.
template <class After = NoAfter>
void field_damping(const FieldDamping& fd, int32_t nato, const double* x, const double* ds, double* d,
                   After&& after = {}) {
  row_pass(
      fd, 1, nato, 3, d, [&](int32_t i, double* col) { fd.row(i, x, ds, col); }, std::forward<After>(after));
}

// The pairs of a coefficient store are read once per pass, row after row (each row's
// words and values follow the last row's), and mostly from memory: the pass before
// went over more than the caches hold. A reader asks, every eight pairs, for the lines
// of the eight pairs store_ahead past pair m: farther than a row of a water box holds
// (about 150 pairs), so that the next rows' lines are on their way while a row ends,
// which the hardware's own prefetch does not reach. The polarization gradient read its
// store about a fifth faster so; a sweep a few per cent faster than at 48 pairs ahead.
inline constexpr int32_t store_ahead = 192;
// The words w of those pairs (entries of form F).
template <class F>
inline void prefetch_stored_words(const int32_t* w, int32_t m) {
  __builtin_prefetch(entry_at<F>(w, m + store_ahead));
}
// Their values c, two per pair, in single precision (one line per eight pairs) or in
// double (two).
template <class C>
inline void prefetch_stored_values(const C* c, int32_t m) {
  __builtin_prefetch(c + 2 * (m + store_ahead));
  if constexpr (sizeof(C) == 8) __builtin_prefetch(c + 2 * (m + store_ahead) + 8);
}

// A pass that forms a store writes it row after row, mostly to lines that are not in
// the caches: it asks for the lines of the next row's n words (prefetch_words<true>)
// and values c (two per pair) with the intent to write, while the row before is
// formed. The charges' field formed its store about a sixth faster so, at one thread
// from cold caches.
template <class C>
inline void prefetch_values_to_write(const C* c, int32_t n) {
  constexpr int32_t line = 64 / sizeof(C);
  for (int32_t q = 0; q < 2 * n; q += line) __builtin_prefetch(c + q, 1);
}

// The n values at s put to d, rounded to nearest where d holds single precision: the
// values a store keeps, formed in double. A store's readers take them back to double
// exactly, so that a sweep that forms a store and one that reads it multiply the same
// numbers.
inline void put_values(const double* s, int64_t n, double* d) { std::copy(s, s + n, d); }
inline void put_values(const double* s, int64_t n, float* d) {
  int64_t k = 0;
#if defined(__AVX__)
  // Four at a time, each rounded as the one-value loop rounds it.
  for (; k + 8 <= n; k += 8) {
    const __m128 lo = _mm256_cvtpd_ps(_mm256_loadu_pd(s + k)), hi = _mm256_cvtpd_ps(_mm256_loadu_pd(s + k + 4));
    _mm256_storeu_ps(d + k, _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
  }
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(d + k, _mm256_cvtpd_ps(_mm256_loadu_pd(s + k)));
#endif
  for (; k < n; ++k) d[k] = static_cast<float>(s[k]);
}

#if defined(__AVX512F__) || defined(__AVX__)
// One vector's worth of values at s streamed to d (aligned), as they are or rounded.
inline void stream_vector(const double* s, double* d) {
#if defined(__AVX512F__)
  _mm512_stream_pd(d, _mm512_loadu_pd(s));
#else
  _mm256_stream_pd(d, _mm256_loadu_pd(s));
#endif
}
inline void stream_vector(const double* s, float* d) {
#if defined(__AVX512F__)
  typedef float v16f __attribute__((vector_size(64)));
  const vec8::v8f lo = __builtin_convertvector(vec8::load8(s), vec8::v8f),
                  hi = __builtin_convertvector(vec8::load8(s + 8), vec8::v8f);
  const v16f v = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm512_stream_ps(d, reinterpret_cast<const __m512&>(v));
#else
  const __m128 lo = _mm256_cvtpd_ps(_mm256_loadu_pd(s)), hi = _mm256_cvtpd_ps(_mm256_loadu_pd(s + 4));
  _mm256_stream_ps(d, _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
#endif
}
#endif

// The n values at s put to d (rounded as put_values does) by stores that pass the
// caches by, for values read again only after far more data than the caches hold: a
// plain store first reads each line it writes from memory. The values before the
// first whole vector and after the last go by plain stores (their lines are shared
// with the neighbouring rows'). The stores are weakly ordered: the writer calls
// stream_fence() after its last one, before any other thread may read d.
template <class C>
inline void stream_values(const double* s, int64_t n, C* d) {
  int64_t k = 0;
#if defined(__AVX512F__) || defined(__AVX__)
#if defined(__AVX512F__)
  constexpr int64_t lanes = 64 / sizeof(C);
#else
  constexpr int64_t lanes = 32 / sizeof(C);
#endif
  constexpr uintptr_t align = lanes * sizeof(C);
  for (; k < n && reinterpret_cast<uintptr_t>(d + k) % align != 0; ++k) d[k] = static_cast<C>(s[k]);
  for (; k + lanes <= n; k += lanes) stream_vector(s + k, d + k);
#endif
  for (; k < n; ++k) d[k] = static_cast<C>(s[k]);
}
inline void stream_fence() {
#if defined(__AVX512F__) || defined(__AVX__)
  _mm_sfence();
#endif
}

// a b + c for the dipole product's terms: in one rounding where the machine fuses a
// multiply and an add (fewer operations per pair, and no rounding of a b), else as a
// product and a sum. Every loop of the product, of any width, forms each pair's terms
// with it in the same places, so that a pair gives the same bits in any of them.
[[gnu::always_inline]] inline double mul_add(double a, double b, double c) {
#if defined(__FMA__)
  return __builtin_fma(a, b, c);
#else
  return a * b + c;
#endif
}

#if defined(__AVX2__)
inline __m256d mul_add(__m256d a, __m256d b, __m256d c) {
#if defined(__FMA__)
  return _mm256_fmadd_pd(a, b, c);
#else
  return _mm256_add_pd(_mm256_mul_pd(a, b), c);
#endif
}

// Four values from p as doubles: read as they are, or taken from single precision
// (exactly).
inline __m256d values4(const double* p) { return _mm256_loadu_pd(p); }
inline __m256d values4(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

// The two values of each of four pairs stored side by side at p (first, second, first,
// ...) apart: the first into v1, the second into v2, as doubles (exactly). From single
// precision the eight are read as one vector and sorted by one permute before they are
// widened.
inline void pair_values4(const double* p, __m256d& v1, __m256d& v2) {
  const __m256d c01 = _mm256_loadu_pd(p), c23 = _mm256_loadu_pd(p + 4);
  v1 = _mm256_permute4x64_pd(_mm256_unpacklo_pd(c01, c23), 0xD8);
  v2 = _mm256_permute4x64_pd(_mm256_unpackhi_pd(c01, c23), 0xD8);
}
inline void pair_values4(const float* p, __m256d& v1, __m256d& v2) {
  const __m256 v = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  v1 = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
  v2 = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}
#endif

#if defined(__AVX512F__)
// Readers of the pair loops that take eight pairs at a time.

// The eight entries of form F from w: their partners (returned, and into jj) and images
// (into kv); their flags into flags.
template <class F>
inline __m256i decode_eight(const int32_t* w, int32_t jj[8], __m256i& kv, __m256i& flags) {
  __m256i j;
  eight_entries<F>(w, j, flags);
  kv = _mm256_srli_epi32(flags, pair_image_shift);
  _mm256_store_si256(reinterpret_cast<__m256i*>(jj), j);
  return j;
}

// Eight partners j folded into the four-pair blocks' lane bounds lo and hi.
inline void fold_bounds(__m256i j, __m128i& lo, __m128i& hi) {
  const __m128i j0 = _mm256_castsi256_si128(j), j1 = _mm256_extracti128_si256(j, 1);
  lo = _mm_min_epi32(lo, _mm_min_epi32(j0, j1));
  hi = _mm_max_epi32(hi, _mm_max_epi32(j0, j1));
}

// The rows of three at a + 3 jj[k] - 3 (the fourth value masked: it may lie past an
// array) as columns.
inline void eight_columns(const double* a, const int32_t jj[8], vec8::v8d& c0, vec8::v8d& c1, vec8::v8d& c2) {
  const __m256i three = _mm256_set_epi64x(0, -1, -1, -1);
  vec8::v8d r[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    r[k] = vec8::two_rows(_mm256_maskload_pd(a + 3 * static_cast<int64_t>(jj[2 * k]) - 3, three),
                          _mm256_maskload_pd(a + 3 * static_cast<int64_t>(jj[2 * k + 1]) - 3, three));
  vec8::rows_of_three(r, c0, c1, c2);
}

// The shifts of the eight images kv from ds (three per image) as columns; zeros,
// unread, where all eight lie in the central image and its shift is zero
// (central_zero).
inline void eight_shifts(const double* ds, __m256i kv, bool central_zero, vec8::v8d& sx, vec8::v8d& sy,
                         vec8::v8d& sz) {
  if (central_zero &&
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(kv, _mm256_set1_epi32(central_image / 3)))) == 0xff) {
    sx = sy = sz = vec8::v8d{};
    return;
  }
  alignas(32) int32_t kk[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(kk), kv);
  // The shift of image k lies at ds + 3k, row k of the rows of three from ds + 3.
  eight_columns(ds + 3, kk, sx, sy, sz);
}
#endif

// Where the dipole product reads its partners: the positions, dipoles and image
// shifts (the shifts copied at four places each), and, for a sweep on one thread,
// records of the sites side by side: site j's position and dipole as x, y, z, 0, px,
// py, pz, 0 in one 64-byte line (record j at 8 (j - 1)), so that a partner costs one
// line and each half is read as one vector. Sites 1..n have records; a partner beyond
// n (none in the lists the sweeps read) is read from the positions and dipoles
// themselves. A team of several threads forms none (n = 0): the barrier after their
// filling and the reads of lines that other cores wrote cost it more than they save.
struct SiteRecords {
  // Records are formed for fewer sites than this (beyond, none: 4 GB of them), so that
  // a partner's offset 32 j in bytes fits in 32 bits.
  static constexpr int32_t max_sites = 1 << 26;
  static_assert(int64_t{max_sites} * 32 <= int64_t{std::numeric_limits<int32_t>::max()} + 1);
  const double* x = nullptr;    // positions, element 1 at x[0]
  const double* pm1 = nullptr;  // dipoles, likewise
  const double* ds = nullptr;   // image shifts, ds[o..o+2] for image offset o
  int32_t n = 0;
  double* rec = nullptr;
  alignas(32) double shift[4 * 27] = {};
  // The shifts set here and, when the team is one thread, the room for the records of
  // the sites 1..sites taken from the calling thread's kept room (that of the thread
  // that opens the region that fills them; one such record set in use at a time).
  SiteRecords(const double* x, const double* pm1, const double* ds, int32_t sites);
  // The records filled: a worksharing loop, called by every thread of a region, which
  // ends with the loop's barrier, or Wait false without it (for a caller whose next
  // worksharing loop has one); without records, nothing (no barrier either).
  template <bool Wait = true>
  void fill() const {
    if (n == 0) return;
    auto one = [this](int32_t j) {
      double* a = rec + 8 * static_cast<int64_t>(j) - 8;
      for (int32_t c = 0; c < 3; ++c) {
        a[c] = x[3 * j - 3 + c];
        a[4 + c] = pm1[3 * j - 3 + c];
      }
      a[3] = a[7] = 0.0;
    };
    if constexpr (Wait) {
#pragma omp for schedule(static)
      for (int32_t j = 1; j <= n; ++j) one(j);
    } else {
#pragma omp for schedule(static) nowait
      for (int32_t j = 1; j <= n; ++j) one(j);
    }
  }
};

// One row of the dipole field, the product of each pair's fixed coefficients with the
// dipoles: the owner takes a1 p_j + a2 (d.p_j) d from partner j and j takes
// a1 p_i + a2 (d.p_i) d, with d = x_i - x_j - ds[o] (the tensor a1 + a2 d d is the
// same at both ends). The fields are formed in one pass over the pair words, which
// reads d and p_j where they lie and adds the partners' fields in pair order, so that
// a row gives the same bits whichever thread runs it. One per thread (dipole_row).
struct DipoleRow {
  int32_t n = 0;
  int32_t lo = 0, hi = 0;  // smallest and largest partner of the last row
  std::vector<int32_t> jn;
  std::vector<double> buf;
  double *dx = nullptr, *dy = nullptr, *dz = nullptr, *fx = nullptr,
         *fy = nullptr, *fz = nullptr, *s2 = nullptr, *a1 = nullptr, *a2 = nullptr;
  // The radial derivatives of a1 and a2 over r, where a sweep forms them.
  double *g1 = nullptr, *g2 = nullptr;
  // The places k < count of the row's pairs whose s2[k] lies below reach, in order,
  // into near (kept from one row to the next); returns their number.
  std::vector<int32_t> near;
  // Room for the near pairs' values and terms (damp_near_pairs).
  std::vector<double> near_values;
  // Room for the damped places damped_first moves to the front, and for the entries
  // it moves behind them.
  std::vector<int32_t> front;
  std::vector<int32_t> later_words;
  std::vector<double> later_values;
  int32_t near_pairs(const double* s2, int32_t count, double reach) {
    if (near.size() < static_cast<size_t>(std::max(count, 1))) near.resize(static_cast<size_t>(std::max(count, 1)));
    int32_t* __restrict out = near.data();
    int32_t nn = 0;
    int32_t k = 0;
#if defined(__AVX2__)
    // Four places at a time: those below the reach moved to the front and stored
    // together (the lanes past them are overwritten by the next block or left unread).
    const __m256d bound = _mm256_set1_pd(reach);
    __m128i places = _mm_setr_epi32(0, 1, 2, 3);
    for (; k + 4 <= count; k += 4) {
      const int32_t m = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(s2 + k), bound, _CMP_LT_OQ));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + nn), to_front(places, m));
      nn += __builtin_popcount(static_cast<unsigned>(m));
      places = _mm_add_epi32(places, _mm_set1_epi32(4));
    }
#endif
    for (; k < count; ++k) {
      out[nn] = k;
      nn += s2[k] < reach;
    }
    return nn;
  }
  // Room for count pairs.
  void reserve(int32_t count);
  // The reads of the words w take the lists' form F (PackedPairs, WidePairs).
  // Gathers the count pairs of the words w of an owner at xi (x points to
  // element 1): partners jn and separations d, from which coefficients are formed.
  template <class F>
  void gather(const int32_t* w, int32_t count, const double* xi, const double* x, const double* ds);
  // The squared distances s2 of the n gathered pairs, with the soft-core terms rvi of
  // the owner and rv[j] of each partner; rv null leaves them out, where adding their
  // zeros would change no bit.
  void squared_distances(const double* rv, double rvi);
  // The product of the count pairs of the words w of an owner at xi with dipole pi
  // with their coefficients, a1 and a2 of pair m at c[2m] and c[2m + 1] (one stream
  // for both, in single precision or double: C is float or double; the products are
  // formed and summed in double): the partners' fields added into col, four places
  // per site (site k at col[4k-4..4k-2], the fourth place padding, which keeps its
  // value: a partner's field is added as one vector), the owner's into f. The
  // partners' positions and dipoles are read through sr (from the sites' records
  // where it holds them). Without follow (the caller knows the row's partner bounds,
  // a stored row read again) lo and hi are not followed and keep their values.
  template <class F, class C>
  void apply(const int32_t* w, int32_t count, const C* c, const double* xi, const double* pi,
             const SiteRecords& sr, double* col, double f[3], bool follow = true);
  // The field of the charges over the same pairs, from the first coefficient a1 of
  // each (the tensor's part along the unit matrix, minus the field per unit charge and
  // separation along d): -a1 q_j d at the owner (charge qi), where the word carries the
  // owner's side, added into f, and a1 qi d at partner j where it carries the partner's,
  // added into col as apply adds there (q points to element 1); the partner bounds
  // followed.
  template <class F>
  void charge_product(const int32_t* w, int32_t count, const double* c, const double* xi, double qi,
                      const double* x, const double* ds, const double* q, double* col, double f[3]);

 private:
  template <class F, bool Bounds, bool Records, class C>
  void product(const int32_t* w, int32_t count, const C* c, const double* xi, const double* pi,
               const SiteRecords& sr, double* col, double f[3]);
};
DipoleRow& dipole_row();

// The folded tensor coefficients of the list field of the first n pairs gathered in
// dr, from their squared separations s2 (with the soft-core terms, where any) and,
// with have_y, the inverse separations 1/sqrt(s2) already in dr.fy (else written
// there): the bare tensor c1 = -W/s³, c2 = 3 W/s⁵, switched off between rlim and
// rlim + 1/dlim, with the exponential damping exp(-a s^(3/2)) of the first nd pairs
// (a the exponent adi[type of the partner], switched from rmind over 1/dlims,
// independent of the cut-off switch; left out beyond the squared separation reach,
// where it is below 1e-217 of the bare term) added in, so that a pair's field is one
// product c1 p + c2 (d.p) d; c1 and c2 of pair k at c[2k] and c[2k + 1], as the
// product reads them. Writes the damped places into dr.near.
void list_coefficients(DipoleRow& dr, int32_t n, bool have_y, const double* adi, const int32_t* ty, double rlim,
                       double dlim, double rmind, double dlims, int32_t nd, double reach, double* c);

// The screened tensor's damping of the row's near pairs (places dr.near[0..nn), from
// near_pairs), added into the coefficients dr.a1 and dr.a2 of each such pair m at
// squared distance dr.s2[m] with 1/r in dr.fy[m]: the fraction exp(-a r³) of the bare
// 1/r³ lost under the damping switch S((r - rmind) dlims), f = exp(-a r³) S/r³ into a1
// and -3 (1 + a r³) f/r² into a2, a the exponent adi[type of the partner]; with Grad
// their radial derivatives over r into dr.g1 and dr.g2 as well. The pairs' terms are
// formed in one vector loop, then added pair by pair.
template <bool Grad>
void damp_near_pairs(DipoleRow& dr, int32_t nn, const double* adi, const int32_t* ty, double rmind, double dlims);

// The row's damped pairs moved to the front of its first nd entries: of the near pairs
// (places dr.near[0..nn), from near_pairs), those whose damping switch
// S((r - rmind) dlims) is not yet off (r the separation damp_near_pairs takes), in
// order, then the other entries below nd in order. Their words w and coefficients
// dr.a1, dr.a2 move, with slopes the damped pairs' derivatives dr.g1, dr.g2 too (the
// only ones read after: the derivatives behind them are left as they were; the other
// arrays of the row keep the gathered order). Returns the number of damped pairs: beyond them
// every pair's coefficients are the screened and switched ones alone.
template <class F>
int32_t damped_first(DipoleRow& dr, int32_t nd, int32_t nn, int32_t* w, double rmind, double dlims, bool slopes);

// Compactions of a row's entries: the entries kept move, in order, to the front of
// their arrays (out may be the input: an entry only moves down), and their number is
// returned. Eight or sixteen entries at a time with AVX-512 (compressed within the
// registers, stored under a mask); four at a time with AVX2 (the kept ones moved to the
// front of a register by a permutation, which is stored whole); the rest one at a time,
// without a branch: each entry is written to the next free slot and the count moves on
// if it is kept. Without AVX-512 the slots after the kept entries, below n, may be
// written. The entries w take the lists' form F (their words move together).
// The entries k < n of w whose partner is at most last.
template <class F>
int32_t words_up_to(const int32_t* w, int32_t n, int32_t last, int32_t* out);
// In place, the entries whose s2 lies below bound (a NaN is dropped).
template <class F>
int32_t entries_below(int32_t n, double bound, int32_t* w, double* s2);
// The entries and both coefficients of the pairs with a coefficient that is not zero
// (a NaN is kept): the entries into kw (which may be w), a1 and a2 of the q-th kept
// pair at c[2q] and c[2q + 1], as the product reads them (c is not a1 or a2), rounded
// to nearest where C is float.
template <class F, class C>
int32_t nonzero_pairs(int32_t n, const int32_t* w, const double* a1, const double* a2, int32_t* kw, C* c);
// The same, with the values v1 and v2 of the kept pairs side by side into cv likewise.
template <class F, class C>
int32_t nonzero_pairs(int32_t n, const int32_t* w, const double* a1, const double* a2, int32_t* kw, C* c,
                      const double* v1, const double* v2, C* cv);

// An atom column of the charge-field passes (n values, contents left as they were),
// kept from one call to the next by the thread that opens their regions.
double* field_column(int64_t n);
// A column of the dipole sweeps at four places per site (n values, contents left as
// they were), kept likewise.
double* padded_column(int64_t n);
// The nsite sites of a column of three places per site copied into one of four (the
// fourth set to zero), and back. Worksharing loops: called by every thread of a
// region, each ends with the loop's barrier.
inline void to_padded(const double* col3, int64_t nsite, double* col4) {
#pragma omp for schedule(static)
  for (int64_t k = 0; k < nsite; ++k) {
    for (int64_t c = 0; c < 3; ++c) col4[4 * k + c] = col3[3 * k + c];
    col4[4 * k + 3] = 0.0;
  }
}
// to_padded of col3 with its first n values set to zero first (in both columns).
inline void zero_padded(double* col3, int64_t n, int64_t nsite, double* col4) {
#pragma omp for schedule(static) nowait
  for (int64_t c = 3 * nsite; c < n; ++c) col3[c] = 0.0;
#pragma omp for schedule(static)
  for (int64_t k = 0; k < nsite; ++k) {
    for (int64_t c = 0; c < 3; ++c) {
      if (3 * k + c < n) col3[3 * k + c] = 0.0;
      col4[4 * k + c] = col3[3 * k + c];
    }
    col4[4 * k + 3] = 0.0;
  }
}
inline void from_padded(const double* col4, int64_t nsite, double* col3) {
#pragma omp for schedule(static)
  for (int64_t k = 0; k < nsite; ++k)
    for (int64_t c = 0; c < 3; ++c) col3[3 * k + c] = col4[4 * k + c];
}
// Places c0 .. c1 - 1 of the padded column col4 copied into col3 (the fourth of each
// site's left out).
inline void from_padded_rows(const double* col4, int64_t c0, int64_t c1, double* col3) {
  for (int64_t c = c0; c < c1; ++c)
    if ((c & 3) != 3) col3[3 * (c >> 2) + (c & 3)] = col4[c];
}
// By every thread of a pass's region after its units: their columns added into the
// padded column col4 (four places a site, units.add_into) and copied out into col3,
// three places a site. Each thread copies the places it added itself, so that no
// barrier stands between the sums and the copy; col3 is whole once the region's
// closing barrier is passed. The one unit of a one-thread pass wrote col4 itself: it
// is copied whole.
inline void add_unpadded(const UnitColumns& units, double* col4, int64_t nsite, double* col3) {
  if (units.direct()) {
    from_padded(col4, nsite, col3);
    return;
  }
  units.add_into(col4, 0, 4 * nsite);
  int64_t c0, c1;
  UnitColumns::thread_rows(4 * nsite, c0, c1);
  from_padded_rows(col4, c0, c1, col3);
}
// The same with no barrier before the sums: each thread adds the units into its rows
// as the units writing them close (UnitColumns::add_closed), with clear its rows of
// col4 set to zero first (a column no thread cleared before the region).
inline void add_unpadded_closed(const UnitColumns& units, double* col4, int64_t nsite, double* col3, bool clear) {
  if (units.direct()) {
    from_padded(col4, nsite, col3);
    return;
  }
  int64_t c0, c1;
  UnitColumns::thread_rows(4 * nsite, c0, c1);
  if (clear) std::fill(col4 + c0, col4 + c1, 0.0);
  units.add_closed(col4, c0, c1);
  from_padded_rows(col4, c0, c1, col3);
}

}  // namespace quendar
