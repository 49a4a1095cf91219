#include "polarization/field_rows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "base/front_lanes.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/transpose.hpp"
#include "base/vec8.hpp"
#include "base/vector_math.hpp"

namespace quendar {

FieldDamping::FieldDamping(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                           const CheckedSettings& chk, const ListState& ls)
    : rows(field_rows(ls).allocated() && ls.nlimite.allocated() && ls.nlimite_index.allocated() ? field_rows(ls).base()
                                                                                            : nullptr),
      wide(ls.wide_pairs),
      start(ls.nlimite_index.base()),
      counts(ls.nlimite),
      qe(st.qe.base()),
      adamp(pt.adamp.base()),
      ty(st.ntype.base()),
      soft(st.rvwalc1, st.nato),
      soft_any(pairs::any_soft_core(soft.b, st.nato)),
      rmind(chk.rmind),
      dlims(eopt.dlims) {}

RowPairs& row_pairs() {
  thread_local RowPairs rp;
  return rp;
}

namespace {

#if defined(__AVX2__)
// Four pairs of a row, read from their words: the words, the partners (as a vector and
// one by one) and images, the partners' positions and image shifts as columns (each
// read as a row of three, the fourth lane masked: it may lie past an array), and the
// smallest and largest partner seen so far. Most blocks of a row lie in the central
// image, whose shift is zero: their shifts are then set, not read.
struct PairBlock4 {
  __m128i lo, hi, words, j, kv;
  alignas(16) int32_t jj[4], oo[4];
  __m256d xj, yj, zj, sx, sy, sz;
  const double* ds;
  bool central_zero;  // the central image's shift holds three zeros, +0.0 each
  // The image central() looks for in every lane: the central one where its shift is
  // zero, else -1, which no image is.
  __m128i zero_image;
  PairBlock4(int32_t l, int32_t h, const double* shifts)
      : lo(_mm_set1_epi32(l)),
        hi(_mm_set1_epi32(h)),
        words(_mm_setzero_si128()),
        j(_mm_setzero_si128()),
        ds(shifts),
        central_zero(std::bit_cast<uint64_t>(shifts[central_image]) == 0 &&
                     std::bit_cast<uint64_t>(shifts[central_image + 1]) == 0 &&
                     std::bit_cast<uint64_t>(shifts[central_image + 2]) == 0),
        zero_image(_mm_set1_epi32(central_zero ? central_image / 3 : -1)) {}
  // Four rows of three values as columns (the fourth lane of each row not read).
  static void rows_of_three(const double* r0, const double* r1, const double* r2, const double* r3, __m256d& c0,
                            __m256d& c1, __m256d& c2) {
    const __m256i three = _mm256_set_epi64x(0, -1, -1, -1);
    __m256d unused;
    transpose4(_mm256_maskload_pd(r0, three), _mm256_maskload_pd(r1, three), _mm256_maskload_pd(r2, three),
               _mm256_maskload_pd(r3, three), c0, c1, c2, unused);
  }
  // The rows of three of the partners in a (partner j at a[3j-3]) as columns.
  void columns(const double* a, __m256d& c0, __m256d& c1, __m256d& c2) const {
    rows_of_three(a + 3 * jj[0] - 3, a + 3 * jj[1] - 3, a + 3 * jj[2] - 3, a + 3 * jj[3] - 3, c0, c1, c2);
  }
  // The four entries of form F from w: their partners (into j and jj), flags (words)
  // and images (kv, image k-1 of each). Without Bounds the partner bounds are not
  // followed (a caller that knows them).
  template <class F, bool Bounds = true>
  void decode(const int32_t* w) {
    four_entries<F>(w, j, words);
    kv = _mm_srli_epi32(words, pair_image_shift);
    if constexpr (Bounds) {
      lo = _mm_min_epi32(lo, j);
      hi = _mm_max_epi32(hi, j);
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(jj), j);
  }
  // Whether the four decoded pairs lie in the central image and its shift is zero:
  // their shifts are then its own values, zeros, and the sums that add them keep
  // their bits.
  bool central() const { return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(kv, zero_image))) == 0xf; }
  template <class F, bool Bounds = true>
  void read(const int32_t* w, const double* x) {
    decode<F, Bounds>(w);
    columns(x, xj, yj, zj);
    if (central()) {
      sx = sy = sz = _mm256_setzero_pd();
      return;
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(oo), _mm_add_epi32(kv, _mm_add_epi32(kv, kv)));
    rows_of_three(ds + oo[0], ds + oo[1], ds + oo[2], ds + oo[3], sx, sy, sz);
  }
  // The partner bounds folded into l and h.
  void bounds(int32_t& l, int32_t& h) const {
    alignas(16) int32_t lo4[4], hi4[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lo4), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi4), hi);
    for (int k = 0; k < 4; ++k) {
      l = std::min(l, lo4[k]);
      h = std::max(h, hi4[k]);
    }
  }
};
#endif

// What the gather of a row reads: its count words e (the first c1 those of shell 1),
// the owner's position, soft-core term and charge, and the partners' positions x, the
// image shifts ds, the charges q and the soft-core terms rv.
struct RowSource {
  const int32_t* e = nullptr;
  int32_t count = 0, c1 = 0;
  double keep = 0.0;
  const double *x = nullptr, *ds = nullptr, *q = nullptr, *rv = nullptr;
  double xi = 0.0, yi = 0.0, zi = 0.0, rvi = 0.0, qi = 0.0;
};

// The pairs of row r into rp: partners, displacements, s² (the soft-core terms read
// only With Soft) and the charges each end sees, each pair at the next free place,
// which moves on past a pair of shell 1 or one with s² <= keep; the largest s² kept in
// rp.s2max. Returns the pairs kept.
// With AVX-512 eight pairs at a time: each partner's position and image shift read as
// one short vector and added, the eight sums transposed into the lanes of x, y and z,
// and the kept lanes packed together; the same operations in the same order as the
// scalar loop, which takes the rest. The entries e take the lists' form F.
template <bool Soft, class F>
int32_t separations(const RowSource& r, RowPairs& rp) {
  const int32_t* e = r.e;
  const double *x = r.x, *ds = r.ds, *q = r.q, *rv = r.rv;
  int32_t* __restrict jn = rp.jn.data();
  double *__restrict dx = rp.dx, *__restrict dy = rp.dy, *__restrict dz = rp.dz, *__restrict s2 = rp.s2,
         *__restrict qo = rp.qo, *__restrict qp = rp.qp;
  int32_t k = 0, m = 0;
  double s2max = 0.0;
#if defined(__AVX512F__) && defined(__AVX512VL__)
  __m512d vmax = _mm512_setzero_pd();
  const __m512d vxi = _mm512_set1_pd(r.xi), vyi = _mm512_set1_pd(r.yi), vzi = _mm512_set1_pd(r.zi);
  const __m512d vrvi = _mm512_set1_pd(r.rvi), vkeep = _mm512_set1_pd(r.keep), vqi = _mm512_set1_pd(r.qi);
  const __m256i owner_bit = _mm256_set1_epi32(1 << pair_partner_bits),
                partner_bit = _mm256_set1_epi32(1 << (pair_partner_bits + 1));
  const __m512i first_two = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13),
                last_two = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  // x_j + ds[o] of the pair of entry m in the first three places (the loads masked to
  // them, so that none reads past an array's end).
  auto image_site = [=](int32_t m) {
    return _mm256_add_pd(_mm256_maskz_loadu_pd(0x7, x + 3 * F::partner(e, m) - 3),
                         _mm256_maskz_loadu_pd(0x7, ds + F::image(e, m)));
  };
  // The zero-masked forms with every lane set: the plain ones start from an undefined
  // vector, which the compiler takes for an uninitialized value.
  auto two_sites = [=](int32_t m, int l) {
    const __m512d lower = _mm512_maskz_insertf64x4(0xff, _mm512_setzero_pd(), image_site(m + l), 0);
    return _mm512_maskz_insertf64x4(0xff, lower, image_site(m + l + 4), 1);
  };
  for (; m + 8 <= r.count; m += 8) {
    __m256i j, w;
    eight_entries<F>(entry_at<F>(e, m), j, w);
    // Pairs (l, l + 4) in the four vectors a_l; then x and z of pairs 0, 1 (2, 3) and 4,
    // 5 (6, 7) in t0 (t2), y in t1 (t3).
    const __m512d a0 = two_sites(m, 0), a1 = two_sites(m, 1), a2 = two_sites(m, 2), a3 = two_sites(m, 3);
    const __m512d t0 = _mm512_maskz_unpacklo_pd(0xff, a0, a1), t1 = _mm512_maskz_unpackhi_pd(0xff, a0, a1);
    const __m512d t2 = _mm512_maskz_unpacklo_pd(0xff, a2, a3), t3 = _mm512_maskz_unpackhi_pd(0xff, a2, a3);
    const __m512d ddx = _mm512_sub_pd(vxi, _mm512_permutex2var_pd(t0, first_two, t2));
    const __m512d ddy = _mm512_sub_pd(vyi, _mm512_permutex2var_pd(t1, first_two, t3));
    const __m512d ddz = _mm512_sub_pd(vzi, _mm512_permutex2var_pd(t0, last_two, t2));
    __m512d r2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(ddx, ddx), _mm512_mul_pd(ddy, ddy)), _mm512_mul_pd(ddz, ddz));
    if constexpr (Soft)
      r2 = _mm512_add_pd(_mm512_add_pd(r2, vrvi), _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xff, j, rv, 8));
    const __m512d q_own =
        _mm512_mask_i32gather_pd(_mm512_setzero_pd(), _mm256_test_epi32_mask(w, owner_bit), j, q, 8);
    const __m512d q_par = _mm512_maskz_mov_pd(_mm256_test_epi32_mask(w, partner_bit), vqi);
    const int32_t first = std::clamp(r.c1 - m, 0, 8);
    const __mmask8 kept = static_cast<__mmask8>(_mm512_cmp_pd_mask(r2, vkeep, _CMP_LE_OQ) | ((1u << first) - 1u));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(jn + k), _mm256_maskz_compress_epi32(kept, j));
    _mm512_storeu_pd(dx + k, _mm512_maskz_compress_pd(kept, ddx));
    _mm512_storeu_pd(dy + k, _mm512_maskz_compress_pd(kept, ddy));
    _mm512_storeu_pd(dz + k, _mm512_maskz_compress_pd(kept, ddz));
    _mm512_storeu_pd(s2 + k, _mm512_maskz_compress_pd(kept, r2));
    _mm512_storeu_pd(qo + k, _mm512_maskz_compress_pd(kept, q_own));
    _mm512_storeu_pd(qp + k, _mm512_maskz_compress_pd(kept, q_par));
    vmax = _mm512_mask_max_pd(vmax, kept, vmax, r2);
    k += __builtin_popcount(kept);
  }
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, vmax);
  for (const double v : lanes) s2max = v > s2max ? v : s2max;
#elif defined(__AVX2__)
  // Four pairs at a time, as above: each partner's position and image shift read as
  // columns and added, and the kept lanes moved to the front of their vectors, stored
  // whole at the next free place (the lanes past the kept ones lie below count, and the
  // next block writes over them).
  const __m256d vxi = _mm256_set1_pd(r.xi), vyi = _mm256_set1_pd(r.yi), vzi = _mm256_set1_pd(r.zi);
  const __m256d vrvi = _mm256_set1_pd(r.rvi), vkeep = _mm256_set1_pd(r.keep), vqi = _mm256_set1_pd(r.qi);
  const __m128i owner_bit = _mm_set1_epi32(1 << pair_partner_bits),
                partner_bit = _mm_set1_epi32(1 << (pair_partner_bits + 1));
  __m256d vmax = _mm256_setzero_pd();
  PairBlock4 b(0, 0, ds);
  for (; m + 4 <= r.count; m += 4) {
    b.read<F>(entry_at<F>(e, m), x);
    const __m128i w = b.words, j = b.j;
    // x_j + ds[o] lane by lane, as the one-pair loop adds them.
    const __m256d ddx = _mm256_sub_pd(vxi, _mm256_add_pd(b.xj, b.sx)),
                  ddy = _mm256_sub_pd(vyi, _mm256_add_pd(b.yj, b.sy)),
                  ddz = _mm256_sub_pd(vzi, _mm256_add_pd(b.zj, b.sz));
    __m256d r2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ddx, ddx), _mm256_mul_pd(ddy, ddy)), _mm256_mul_pd(ddz, ddz));
    // The masked gather with every lane set: the plain one starts from an undefined
    // vector, which the compiler takes for an uninitialized value.
    if constexpr (Soft)
      r2 = _mm256_add_pd(_mm256_add_pd(r2, vrvi),
                         _mm256_mask_i32gather_pd(_mm256_setzero_pd(), rv, j, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8));
    const __m256d own =
        _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(_mm_and_si128(w, owner_bit), owner_bit)));
    const __m256d par =
        _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(_mm_and_si128(w, partner_bit), partner_bit)));
    const __m256d q_own = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), q, j, own, 8);
    const __m256d q_par = _mm256_and_pd(vqi, par);
    const int32_t first = std::clamp(r.c1 - m, 0, 4);
    const int32_t kept = _mm256_movemask_pd(_mm256_cmp_pd(r2, vkeep, _CMP_LE_OQ)) | ((1 << first) - 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(jn + k), to_front(j, kept));
    _mm256_storeu_pd(dx + k, to_front(ddx, kept));
    _mm256_storeu_pd(dy + k, to_front(ddy, kept));
    _mm256_storeu_pd(dz + k, to_front(ddz, kept));
    _mm256_storeu_pd(s2 + k, to_front(r2, kept));
    _mm256_storeu_pd(qo + k, to_front(q_own, kept));
    _mm256_storeu_pd(qp + k, to_front(q_par, kept));
    // The kept lanes' s² into the largest (a NaN, kept in shell 1, leaves it as it is).
    const __m256d kept_lanes =
        _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_and_si256(_mm256_set1_epi64x(kept), _mm256_setr_epi64x(1, 2, 4, 8)),
                                               _mm256_setzero_si256()));
    vmax = _mm256_max_pd(_mm256_and_pd(r2, kept_lanes), vmax);
    k += __builtin_popcount(static_cast<unsigned>(kept));
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, vmax);
  for (const double v : lanes) s2max = v > s2max ? v : s2max;
#endif
  for (; m < r.count; ++m) {
    const int32_t w = F::flags(e, m);
    const int32_t j = F::partner(e, m), o = F::image(e, m);
    const double ddx = r.xi - (x[3 * j - 3] + ds[o]), ddy = r.yi - (x[3 * j - 2] + ds[o + 1]),
                 ddz = r.zi - (x[3 * j - 1] + ds[o + 2]);
    // Without soft cores both terms are zero, and adding them changes no bit.
    const double d2 = ddx * ddx + ddy * ddy + ddz * ddz;
    const double r2 = Soft ? d2 + r.rvi + rv[j] : d2;
    jn[k] = j;
    dx[k] = ddx;
    dy[k] = ddy;
    dz[k] = ddz;
    s2[k] = r2;
    qo[k] = field_owner_side(w) ? q[j] : 0.0;
    qp[k] = field_partner_side(w) ? r.qi : 0.0;
    const bool kept = m < r.c1 || r2 <= r.keep;
    s2max = kept && r2 > s2max ? r2 : s2max;
    k += kept;
  }
  rp.s2max = s2max;
  return k;
}

}  // namespace

void RowPairs::gather(const FieldDamping& fd, int32_t i, int32_t count, const double* x, const double* ds,
                      double keep) {
  const size_t len = static_cast<size_t>(whole_lanes(std::max(count, 1)));
  if (jn.size() < len) {
    jn.resize(len);
    buf.resize(11 * len);
  }
  const size_t L = jn.size();
  double** arrays[] = {&dx, &dy, &dz, &s2, &qo, &qp, &a_own, &a_par, &px, &py, &pz};
  for (size_t k = 0; k < std::size(arrays); ++k) *arrays[k] = buf.data() + k * L;
  RowSource r;
  r.e = count > 0 ? fd.rows + fd.start[i] : nullptr;
  r.count = count;
  r.c1 = std::min(count, fd.count(1, i));
  r.keep = keep;
  r.x = x;
  r.ds = ds;
  r.q = fd.qe;
  r.rv = fd.soft.b;
  r.xi = x[3 * i - 3];
  r.yi = x[3 * i - 2];
  r.zi = x[3 * i - 1];
  r.rvi = fd.soft.b[i];
  r.qi = fd.qe[i];
  // The lists' form, chosen for the row.
  if (fd.wide)
    n = fd.soft_any ? separations<true, WidePairs>(r, *this) : separations<false, WidePairs>(r, *this);
  else
    n = fd.soft_any ? separations<true, PackedPairs>(r, *this) : separations<false, PackedPairs>(r, *this);
  n1 = r.c1;
  const int32_t w3 = whole_lanes(n);
  for (int32_t m = n; m < w3; ++m) {
    jn[static_cast<size_t>(m)] = i;
    dx[m] = dy[m] = dz[m] = 0.0;
    s2[m] = 1.0;
    qo[m] = qp[m] = 0.0;
  }
  const int32_t* __restrict j_ = jn.data();
  // The damping exponents only where the damping reads them: the shell-1 prefix, and
  // infinite (no damping) up to its whole vectors.
  const int32_t* __restrict ty = fd.ty;
  const double* __restrict ad = fd.adamp;
  double *__restrict ao = a_own, *__restrict ap = a_par;
  const int32_t ti = ty[i], w1 = whole_lanes(n1);
  int32_t differ = 0;
#pragma omp simd reduction(| : differ)
  for (int32_t m = 0; m < w1; ++m) {
    const int32_t tj = ty[j_[m]];
    const bool shell1 = m < n1;
    ao[m] = shell1 ? ad[max_types * ti + tj] : std::numeric_limits<double>::infinity();
    ap[m] = shell1 ? ad[max_types * tj + ti] : std::numeric_limits<double>::infinity();
    differ |= static_cast<int32_t>(ao[m] != ap[m]);
  }
  asym = differ != 0;
  int32_t l = lo, h = hi;
#pragma omp simd reduction(min : l) reduction(max : h)
  for (int32_t m = 0; m < n; ++m) {
    l = j_[m] < l ? j_[m] : l;
    h = j_[m] > h ? j_[m] : h;
  }
  lo = l;
  hi = h;
}

namespace {

// The damping of the shell-1 pairs gathered in rp, in whole vectors: the owner's field
// into f, the partners' in (px, py, pz). The exponent depends on which end feels the
// field: a(t_owner, t_partner) at the owner, a(t_partner, t_owner) at the partner; with
// Asym the two ends' exponentials are formed apart, else the owner's serves both.
template <bool Asym>
void damp_pairs(const RowPairs& rp, double rmind, double dlims, double f[3]) {
  const double *s2 = rp.s2, *a_own = rp.a_own, *a_par = rp.a_par;
  both_ends(rp, 0, whole_lanes(rp.n1), f, [=](int32_t m) {
    const double r2 = s2[m], y = frsqrt(r2), s = r2 * y;
    const double b_own = damped_bare(r2, y, s, a_own[m], rmind, dlims);
    if constexpr (Asym)
      return EndFactors{-b_own, -damped_bare(r2, y, s, a_par[m], rmind, dlims)};
    else
      return -b_own;
  });
}

}  // namespace

void FieldDamping::damp(const RowPairs& rp, int32_t i, double* col, int64_t stride) const {
  double f[3] = {0.0, 0.0, 0.0};
  if (rp.asym)
    damp_pairs<true>(rp, rmind, dlims, f);
  else
    damp_pairs<false>(rp, rmind, dlims, f);
  rp.add(i, f, rp.n1, col, stride);
}

void FieldDamping::row(int32_t i, const double* x, const double* ds, double* col, int64_t stride) const {
  const int32_t n = count(1, i);
  if (n <= 0) return;
  RowPairs& rp = row_pairs();
  rp.gather(*this, i, n, x, ds);
  damp(rp, i, col, stride);
}

DipoleRow& dipole_row() {
  thread_local DipoleRow row;
  return row;
}

template <bool Grad>
void damp_near_pairs(DipoleRow& dr, int32_t nn, const double* adi, const int32_t* ty, double rmind, double dlims) {
  if (nn <= 0) return;
  const size_t L = static_cast<size_t>(nn);
  if (dr.near_values.size() < 7 * L) dr.near_values.resize(7 * L);
  double* __restrict r2v = dr.near_values.data();
  double *__restrict yv = r2v + L, *__restrict av = yv + L;
  double *__restrict t1 = av + L, *__restrict t2 = t1 + L, *__restrict t3 = t2 + L, *__restrict t4 = t3 + L;
  const int32_t* __restrict near = dr.near.data();
  const int32_t* __restrict jn = dr.jn.data();
  for (int32_t k = 0; k < nn; ++k) {
    const int32_t m = near[k];
    r2v[k] = dr.s2[m];
    yv[k] = dr.fy[m];
    av[k] = adi[ty[jn[m]]];
  }
#pragma omp simd
  for (int32_t k = 0; k < nn; ++k) {
    const double r2 = r2v[k];
    const double y = yv[k], y2 = y * y;
    const double r = r2 * y;
    const double a = av[k];
    const double du = a * r2 * r;
    const double ex = damping_exp(du), u = (r - rmind) * dlims;
    const double f = ex * y2 * y * smooth5_clamped_powers_first(u);
    t1[k] = f;
    t2[k] = -3.0 * (1.0 + du) * f * y2;
    if constexpr (Grad) {
      // f = exp(-a r³) S(u)/r³: (df/dr)/r = -3 f (a r + 1/r²) + exp(-a r³) S'(u) dlims/r⁴.
      const double fr = -3.0 * f * (a * r + y2) + ex * y2 * y2 * dsmooth5_clamped_powers_first(u) * dlims;
      t3[k] = fr;
      t4[k] = -3.0 * (3.0 * a * r * f * y2 + (1.0 + du) * (fr * y2 - 2.0 * f * y2 * y2));
    }
  }
  double *__restrict a1 = dr.a1, *__restrict a2 = dr.a2, *__restrict g1 = dr.g1, *__restrict g2 = dr.g2;
  for (int32_t k = 0; k < nn; ++k) {
    const int32_t m = near[k];
    a1[m] += t1[k];
    a2[m] += t2[k];
    if constexpr (Grad) {
      g1[m] += t3[k];
      g2[m] += t4[k];
    }
  }
}

template void damp_near_pairs<false>(DipoleRow&, int32_t, const double*, const int32_t*, double, double);
template void damp_near_pairs<true>(DipoleRow&, int32_t, const double*, const int32_t*, double, double);

template <class F>
int32_t damped_first(DipoleRow& dr, int32_t nd, int32_t nn, int32_t* w, double rmind, double dlims, bool slopes) {
  const int32_t* near = dr.near.data();
  double *a1 = dr.a1, *a2 = dr.a2, *g1 = dr.g1, *g2 = dr.g2;
  // The damped pairs that already lead the row stay where they are.
  int32_t q = 0, kn = 0;
  auto damped = [&](int32_t k) {
    const double r = dr.s2[k] * dr.fy[k];
    return !((r - rmind) * dlims >= 1.0);
  };
  while (kn < nn && near[kn] == q && damped(q)) {
    ++q;
    ++kn;
  }
  if (kn == nn) return q;
  // The damped places among the near ones left, in order (a few of the row's).
  if (dr.front.size() < static_cast<size_t>(nn - kn)) dr.front.resize(static_cast<size_t>(nn - kn));
  int32_t* front = dr.front.data();
  int32_t nf = 0;
  for (int32_t k = kn; k < nn; ++k) {
    front[nf] = near[k];
    nf += damped(near[k]) ? 1 : 0;
  }
  if (nf == 0) return q;
  // The entries between them, in order, set aside run by run; the damped ones moved
  // down to q on (each place at or before its own, so that none is overwritten before
  // it is read); the others after them. The entries behind carry their coefficients
  // alone: their derivatives are not read.
  const size_t room = static_cast<size_t>(nd - q);
  if (dr.later_words.size() < F::words * room) dr.later_words.resize(F::words * room);
  if (dr.later_values.size() < 2 * room) dr.later_values.resize(2 * room);
  int32_t* lw = dr.later_words.data();
  double *l1 = dr.later_values.data(), *l2 = l1 + room;
  int32_t nl = 0;
  auto set_aside = [&](int32_t k0, int32_t k1) {
    if (k1 <= k0) return;
    std::copy(w + F::words * static_cast<int64_t>(k0), w + F::words * static_cast<int64_t>(k1),
              lw + F::words * static_cast<int64_t>(nl));
    std::copy(a1 + k0, a1 + k1, l1 + nl);
    std::copy(a2 + k0, a2 + k1, l2 + nl);
    nl += k1 - k0;
  };
  int32_t from = q;
  for (int32_t f = 0; f < nf; ++f) {
    set_aside(from, front[f]);
    from = front[f] + 1;
  }
  set_aside(from, nd);
  for (int32_t f = 0; f < nf; ++f) {
    const int32_t k = front[f];
    copy_entry<F>(w, k, w, q);
    a1[q] = a1[k];
    a2[q] = a2[k];
    if (slopes) {
      g1[q] = g1[k];
      g2[q] = g2[k];
    }
    ++q;
  }
  std::copy(lw, lw + F::words * static_cast<int64_t>(nl), w + F::words * static_cast<int64_t>(q));
  std::copy(l1, l1 + nl, a1 + q);
  std::copy(l2, l2 + nl, a2 + q);
  return q;
}

void list_coefficients(DipoleRow& dr, int32_t n, bool have_y, const double* adi, const int32_t* ty, double rlim,
                       double dlim, double rmind, double dlims, int32_t nd, double reach, double* __restrict c) {
  const int32_t* __restrict jn = dr.jn.data();
  const double* __restrict s2 = dr.s2;
  double* __restrict yr = dr.fy;
  if (!have_y) {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) yr[k] = frsqrt(s2[k]);
  }
#pragma omp simd
  for (int32_t k = 0; k < n; ++k) {
    const double s = s2[k];
    const double y = yr[k];
    const double r = s * y;
    const double rr3 = smooth5_clamped_powers_first((r - rlim) * dlim) * y * y * y;
    c[2 * k] = -rr3;
    c[2 * k + 1] = 3.0 * y * y * rr3;
  }
  // The damping of the first nd pairs, where it is not below 1e-217 of the bare term
  // (inside reach): further out it adds nothing to either coefficient.
  const int32_t nn = dr.near_pairs(s2, nd, reach);
  const int32_t* near = dr.near.data();
  for (int32_t q = 0; q < nn; ++q) {
    const int32_t k = near[q];
    const double s = s2[k];
    const double y = yr[k];
    const double r = s * y;
    const double au3 = adi[ty[jn[k]]] * s * r;
    const double d3 = std::exp(-au3) * smooth5_clamped_powers_first((r - rmind) * dlims) * y * y * y;
    c[2 * k] += d3;
    c[2 * k + 1] -= 3.0 * (1.0 + au3) * y * y * d3;
  }
}

void DipoleRow::reserve(int32_t count) {
  if (jn.size() >= static_cast<size_t>(count) && !jn.empty()) return;
  const size_t L = static_cast<size_t>(std::max(count, 1));
  jn.resize(L);
  buf.resize(11 * L);
  double** arrays[] = {&dx, &dy, &dz, &fx, &fy, &fz, &s2, &a1, &a2, &g1, &g2};
  for (size_t k = 0; k < std::size(arrays); ++k) *arrays[k] = buf.data() + k * L;
}

#if defined(__AVX512F__)
namespace {

using namespace vec8;

// The gather's pairs eight at a time, from the start of the row, with the subtractions
// of the one-pair loop in their order: partners into j and separations into dx, dy, dz
// from the positions x and the shifts ds (three per image; central_zero: the central
// one is zero). The partners seen are folded into the four-pair blocks' lane bounds lo
// and hi. Returns the first pair not taken. The entries w take the lists' form F.
template <class F>
int32_t eight_gathered_pairs(const int32_t* __restrict w, int32_t count, const double* xi, const double* x,
                             const double* ds, bool central_zero, int32_t* __restrict j, double* __restrict dx,
                             double* __restrict dy, double* __restrict dz, __m128i& lo, __m128i& hi) {
  const v8d vx0 = splat(xi[0]), vx1 = splat(xi[1]), vx2 = splat(xi[2]);
  int32_t m = 0;
  for (; m + 8 <= count; m += 8) {
    alignas(32) int32_t jj[8];
    __m256i kv, flags;
    const __m256i jv = decode_eight<F>(entry_at<F>(w, m), jj, kv, flags);
    fold_bounds(jv, lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(j + m), jv);
    v8d xj, yj, zj, sx, sy, sz;
    eight_columns(x, jj, xj, yj, zj);
    eight_shifts(ds, kv, central_zero, sx, sy, sz);
    store8(dx + m, (vx0 - xj) - sx);
    store8(dy + m, (vx1 - yj) - sy);
    store8(dz + m, (vx2 - zj) - sz);
  }
  return m;
}

// a b + c in eight lanes and in four, as mul_add forms it in each.
inline v8d mul_add8(v8d a, v8d b, v8d c) {
#if defined(__FMA__)
  return reinterpret_cast<v8d>(_mm512_fmadd_pd(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b),
                                               reinterpret_cast<__m512d>(c)));
#else
  return a * b + c;
#endif
}
inline v4d mul_add4(v4d a, v4d b, v4d c) {
  return reinterpret_cast<v4d>(
      mul_add(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(c)));
}
// The owner's terms b1 p + dp d of eight pairs added into the four-lane sums s as two
// four-pair blocks add them: pairs m..m+3 first, then m+4..m+7.
inline v4d owner_sum_two_blocks(v4d s, v8d b1, v8d p, v8d dp, v8d d) {
  s = mul_add4(low4(dp), low4(d), mul_add4(low4(b1), low4(p), s));
  return mul_add4(high4(dp), high4(d), mul_add4(high4(b1), high4(p), s));
}

// The product's pairs eight at a time, from the start of the row: each lane forms its
// pair's terms with the operations of the one-pair loop, as the four-pair blocks do.
// The owner's field goes into the four-lane sums sf of those blocks, the lanes of
// pairs m..m+3 first and those of m+4..m+7 after, so that the sums take the numbers
// that two four-pair blocks would give them; the partners' terms are added into their
// places one pair after the other (a partner may come twice). With Records the
// partners are read from their records, and the blocks stop before one with a partner
// beyond them (the four-pair blocks take it up from there); else from the positions
// and dipoles. central_zero: the central image's shift is zero. Returns the first pair
// not taken; with Bounds the partners seen are folded into the four-pair blocks' lane
// bounds lo and hi. The entries w take the lists' form F.
template <class F, bool Bounds, bool Records, class C>
int32_t eight_pair_blocks(const int32_t* __restrict w, int32_t count, const C* __restrict c,
                          const double xi[3], const double pi[3], const SiteRecords& sr, bool central_zero,
                          double* __restrict col, v4d sf[3], __m128i& lo, __m128i& hi) {
  const double* __restrict rec = sr.rec;
  const v8d vx0 = splat(xi[0]), vx1 = splat(xi[1]), vx2 = splat(xi[2]);
  const v8d vpix = splat(pi[0]), vpiy = splat(pi[1]), vpiz = splat(pi[2]);
  const __m256i last = _mm256_set1_epi32(sr.n);
  v4d s0 = sf[0], s1 = sf[1], s2 = sf[2];
  int32_t m = 0;
  for (; m + 8 <= count; m += 8) {
    prefetch_stored_values(c, m);
    prefetch_stored_words<F>(w, m);
    // (A block left to the four-pair blocks may already be in the bounds: they are the
    // smallest and largest partners, which those blocks take again.)
    alignas(32) int32_t jj[8];
    __m256i kv, flags;
    const __m256i j = decode_eight<F>(entry_at<F>(w, m), jj, kv, flags);
    if constexpr (Bounds) fold_bounds(j, lo, hi);
    if constexpr (Records) {
      if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(j, last))) != 0) break;
    }
    v8d xj, yj, zj, pjx, pjy, pjz;
    if constexpr (Records) {
      // The eight records (x, y, z, 0, px, py, pz, 0) into their columns.
      v8d r[8], col8[8];
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) r[k] = load8(rec + 8 * static_cast<int64_t>(jj[k]) - 8);
      transpose8(r, col8);
      xj = col8[0];
      yj = col8[1];
      zj = col8[2];
      pjx = col8[4];
      pjy = col8[5];
      pjz = col8[6];
    } else {
      eight_columns(sr.x, jj, xj, yj, zj);
      eight_columns(sr.pm1, jj, pjx, pjy, pjz);
    }
    v8d sx, sy, sz;
    eight_shifts(sr.ds, kv, central_zero, sx, sy, sz);
    const v8d c0 = values8(c + 2 * m), c1 = values8(c + 2 * m + 8);
    const v8d b1 = evens(c0, c1), b2 = odds(c0, c1);
    const v8d dx = (vx0 - xj) - sx, dy = (vx1 - yj) - sy, dz = (vx2 - zj) - sz;
    const v8d dpj = b2 * mul_add8(dz, pjz, mul_add8(dy, pjy, dx * pjx));
    const v8d dpi = b2 * mul_add8(dz, vpiz, mul_add8(dy, vpiy, dx * vpix));
    s0 = owner_sum_two_blocks(s0, b1, pjx, dpj, dx);
    s1 = owner_sum_two_blocks(s1, b1, pjy, dpj, dy);
    s2 = owner_sum_two_blocks(s2, b1, pjz, dpj, dz);
    // The partners' terms as rows x, y, z, 0.
    v4d q[8];
    rows_of_four(mul_add8(dpi, dx, b1 * vpix), mul_add8(dpi, dy, b1 * vpiy), mul_add8(dpi, dz, b1 * vpiz), q);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      double* fk = col + 4 * static_cast<int64_t>(jj[k]) - 4;
      store4(fk, load4(fk) + q[k]);
    }
  }
  sf[0] = s0;
  sf[1] = s1;
  sf[2] = s2;
  return m;
}

}  // namespace
#endif

template <class F>
void DipoleRow::gather(const int32_t* w, int32_t count, const double* xi, const double* x, const double* ds) {
  reserve(count);
  n = count;
  // Local restrict pointers: the loops' stores cannot change the row's arrays.
  int32_t* __restrict j_ = jn.data();
  double *__restrict dx_ = dx, *__restrict dy_ = dy, *__restrict dz_ = dz;
  const double x0 = xi[0], x1 = xi[1], x2 = xi[2];
  int32_t l = std::numeric_limits<int32_t>::max(), h = 0;
  int32_t m = 0;
#if defined(__AVX2__)
  // Four pairs at a time, with the subtractions of the one-pair loop in their order.
  {
    const __m256d vx0 = _mm256_set1_pd(x0), vx1 = _mm256_set1_pd(x1), vx2 = _mm256_set1_pd(x2);
    PairBlock4 b(l, h, ds);
#if defined(__AVX512F__)
    m = eight_gathered_pairs<F>(w, count, xi, x, ds, b.central_zero, j_, dx_, dy_, dz_, b.lo, b.hi);
#endif
    for (; m + 4 <= count; m += 4) {
      b.read<F>(entry_at<F>(w, m), x);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(j_ + m), _mm_load_si128(reinterpret_cast<const __m128i*>(b.jj)));
      _mm256_storeu_pd(dx_ + m, _mm256_sub_pd(_mm256_sub_pd(vx0, b.xj), b.sx));
      _mm256_storeu_pd(dy_ + m, _mm256_sub_pd(_mm256_sub_pd(vx1, b.yj), b.sy));
      _mm256_storeu_pd(dz_ + m, _mm256_sub_pd(_mm256_sub_pd(vx2, b.zj), b.sz));
    }
    b.bounds(l, h);
  }
#endif
  for (; m < count; ++m) {
    const int32_t j = F::partner(w, m), o = F::image(w, m);
    j_[m] = j;
    l = j < l ? j : l;
    h = j > h ? j : h;
    dx_[m] = x0 - x[3 * j - 3] - ds[o];
    dy_[m] = x1 - x[3 * j - 2] - ds[o + 1];
    dz_[m] = x2 - x[3 * j - 1] - ds[o + 2];
  }
  lo = l;
  hi = h;
}

void DipoleRow::squared_distances(const double* rv, double rvi) {
  const double *__restrict dx_ = dx, *__restrict dy_ = dy, *__restrict dz_ = dz;
  const int32_t* __restrict j_ = jn.data();
  double* __restrict s2_ = s2;
  if (rv) {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) s2_[k] = dx_[k] * dx_[k] + dy_[k] * dy_[k] + dz_[k] * dz_[k] + rvi + rv[j_[k]];
  } else {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) s2_[k] = dx_[k] * dx_[k] + dy_[k] * dy_[k] + dz_[k] * dz_[k];
  }
}

template <class F, class C>
void DipoleRow::apply(const int32_t* w, int32_t count, const C* c, const double* xi, const double* pi,
                      const SiteRecords& sr, double* col, double f[3], bool follow) {
  if (sr.n > 0) {
    if (follow)
      product<F, true, true>(w, count, c, xi, pi, sr, col, f);
    else
      product<F, false, true>(w, count, c, xi, pi, sr, col, f);
  } else {
    if (follow)
      product<F, true, false>(w, count, c, xi, pi, sr, col, f);
    else
      product<F, false, false>(w, count, c, xi, pi, sr, col, f);
  }
}

template <class F>
void DipoleRow::charge_product(const int32_t* w, int32_t count, const double* c, const double* xi, double qi,
                               const double* x, const double* ds, const double* q, double* col, double f[3]) {
  n = count;
  const double x0 = xi[0], x1 = xi[1], x2 = xi[2];
  double Fx = 0.0, Fy = 0.0, Fz = 0.0;
  int32_t l = std::numeric_limits<int32_t>::max(), h = 0;
  int32_t m = 0;
#if defined(__AVX2__)
  // Four entries decoded at a time, and the pairs' charge factors formed together;
  // then each pair in turn as a row (x, y, z, 0): its displacement from the partner's
  // position and image shift with the subtractions of the one-pair loop, the owner's
  // term added into the row sum (Fx, Fy, Fz, 0) and the partner's into its four
  // places. Each place takes the operations of the one-pair loop in pair order, so the
  // bits are the same. The padding place adds -0.0, which keeps any value.
  {
    const __m256d vxi = _mm256_setr_pd(x0, x1, x2, 0.0), vqi = _mm256_set1_pd(qi);
    const __m256d minus_zero = _mm256_set1_pd(-0.0);
    const __m256i three = _mm256_set_epi64x(0, -1, -1, -1);
    const __m128i owner_bit = _mm_set1_epi32(1 << pair_partner_bits),
                  partner_bit = _mm_set1_epi32(1 << (pair_partner_bits + 1));
    __m256d sum = _mm256_setzero_pd();
    PairBlock4 b(l, h, ds);
    const int32_t* jj = b.jj;
    for (; m + 4 <= count; m += 4) {
      b.decode<F>(entry_at<F>(w, m));
      alignas(16) int32_t oo[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(oo), _mm_add_epi32(b.kv, _mm_add_epi32(b.kv, b.kv)));
      // a1 of the four pairs (the first of each stored pair of coefficients), the
      // partners' charges, and the sides as lane masks: -a1 q_j where the word carries
      // the owner's side, a1 qi where it carries the partner's, else +0.0.
      const __m256d c01 = _mm256_loadu_pd(c + 2 * m), c23 = _mm256_loadu_pd(c + 2 * m + 4);
      const __m256d a1 = _mm256_permute4x64_pd(_mm256_unpacklo_pd(c01, c23), 0xD8);
      const __m256d qj = _mm256_setr_pd(q[jj[0]], q[jj[1]], q[jj[2]], q[jj[3]]);
      const __m256d own = _mm256_castsi256_pd(
          _mm256_cvtepi32_epi64(_mm_cmpeq_epi32(_mm_and_si128(b.words, owner_bit), owner_bit)));
      const __m256d part = _mm256_castsi256_pd(
          _mm256_cvtepi32_epi64(_mm_cmpeq_epi32(_mm_and_si128(b.words, partner_bit), partner_bit)));
      const __m256d co = _mm256_and_pd(own, _mm256_mul_pd(_mm256_xor_pd(a1, minus_zero), qj));
      const __m256d cp = _mm256_and_pd(part, _mm256_mul_pd(a1, vqi));
      auto pair = [&]<int k>() {
        const __m256d d = _mm256_sub_pd(_mm256_sub_pd(vxi, _mm256_maskload_pd(x + 3 * jj[k] - 3, three)),
                                        _mm256_maskload_pd(ds + oo[k], three));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_permute4x64_pd(co, k * 0x55), d));
        double* fj = col + 4 * static_cast<int64_t>(jj[k]) - 4;
        const __m256d t = _mm256_blend_pd(_mm256_mul_pd(_mm256_permute4x64_pd(cp, k * 0x55), d), minus_zero, 0x8);
        _mm256_storeu_pd(fj, _mm256_add_pd(_mm256_loadu_pd(fj), t));
      };
      pair.template operator()<0>();
      pair.template operator()<1>();
      pair.template operator()<2>();
      pair.template operator()<3>();
    }
    b.bounds(l, h);
    alignas(32) double s[4];
    _mm256_store_pd(s, sum);
    Fx = s[0];
    Fy = s[1];
    Fz = s[2];
  }
#endif
  for (; m < count; ++m) {
    const int32_t j = F::partner(w, m), o = F::image(w, m), wf = F::flags(w, m);
    l = j < l ? j : l;
    h = j > h ? j : h;
    const double dx = x0 - x[3 * j - 3] - ds[o], dy = x1 - x[3 * j - 2] - ds[o + 1], dz = x2 - x[3 * j - 1] - ds[o + 2];
    const double a1 = c[2 * m];
    const double co = field_owner_side(wf) ? -a1 * q[j] : 0.0, cp = field_partner_side(wf) ? a1 * qi : 0.0;
    Fx += co * dx;
    Fy += co * dy;
    Fz += co * dz;
    double* fj = col + 4 * static_cast<int64_t>(j) - 4;
    fj[0] += cp * dx;
    fj[1] += cp * dy;
    fj[2] += cp * dz;
  }
  lo = l;
  hi = h;
  f[0] = Fx;
  f[1] = Fy;
  f[2] = Fz;
}

template <class F, bool Bounds, bool Records, class C>
void DipoleRow::product(const int32_t* w, int32_t count, const C* c, const double* xi, const double* pi,
                        const SiteRecords& sr, double* col, double f[3]) {
  n = count;
  const double x0 = xi[0], x1 = xi[1], x2 = xi[2];
  const double pix = pi[0], piy = pi[1], piz = pi[2];
  const int32_t* __restrict w_ = w;
  const C* __restrict c_ = c;
  [[maybe_unused]] const double *__restrict rec = sr.rec, *__restrict sh = sr.shift;
  // The positions and dipoles, read once: the stores into the column change neither.
  const double *__restrict xs = sr.x, *__restrict ps = sr.pm1;
  double* __restrict col_ = col;
  double Fx = 0.0, Fy = 0.0, Fz = 0.0;
  int32_t l = std::numeric_limits<int32_t>::max(), h = 0;
  int32_t m = 0;
#if defined(__AVX2__)
  // Four pairs at a time: each lane forms its pair's terms with the operations of the
  // one-pair loop below. The owner's field is summed in four lanes (pair m into lane
  // m mod 4), which are added at the end; the partners' terms, transposed into rows,
  // are added into their places one pair after the other, so that a partner that
  // comes twice in a block (two images) takes both. With Records the partners are read
  // from their records, and a block with a partner beyond them leaves the rest of the
  // row to the one-pair loop; else from the positions and dipoles, each a row of three
  // (the fourth lane masked: it may lie past an array). With AVX-512 the blocks of
  // eight pairs come first, with the bits of the four-pair blocks. The partners' and
  // shifts' addresses come from offsets formed in the vector registers, and a block
  // of the central image with a zero shift subtracts none.
  {
    const __m256d vx0 = _mm256_set1_pd(x0), vx1 = _mm256_set1_pd(x1), vx2 = _mm256_set1_pd(x2);
    const __m256d vpix = _mm256_set1_pd(pix), vpiy = _mm256_set1_pd(piy), vpiz = _mm256_set1_pd(piz);
    const __m256d zero = _mm256_setzero_pd();
    __m256d sfx = zero, sfy = zero, sfz = zero;
    const __m128i last = _mm_set1_epi32(sr.n);
    [[maybe_unused]] const uintptr_t rec_base = reinterpret_cast<uintptr_t>(rec) - 64,
                                     col_base = reinterpret_cast<uintptr_t>(col_) - 32;
    const uintptr_t sh_base = reinterpret_cast<uintptr_t>(sh);
    PairBlock4 b(l, h, sr.ds);
#if defined(__AVX512F__)
    {
      v4d sf[3] = {zero, zero, zero};
      m = eight_pair_blocks<F, Bounds, Records>(w_, count, c_, xi, pi, sr, b.central_zero, col_, sf, b.lo, b.hi);
      sfx = sf[0];
      sfy = sf[1];
      sfz = sf[2];
    }
#endif
    // The terms of the four pairs decoded in q, from pair m0 on.
    auto block = [&](const PairBlock4& q, int32_t m0) __attribute__((always_inline)) {
      // Each partner's places: with records, from its offset 32 j in bytes (j is at most
      // sr.n, below 2^26), its record at rec_base + 2 (32 j) and its field at col_base + 32 j,
      // so that an address takes one register and no arithmetic; else from j itself.
      __m256d xj, yj, zj, pjx, pjy, pjz, unused;
      double *f0, *f1, *f2, *f3;
      if constexpr (Records) {
        const __m128i o = _mm_slli_epi32(q.j, 5);
        const uintptr_t o0 = static_cast<uint32_t>(_mm_cvtsi128_si32(o)),
                        o1 = static_cast<uint32_t>(_mm_extract_epi32(o, 1)),
                        o2 = static_cast<uint32_t>(_mm_extract_epi32(o, 2)),
                        o3 = static_cast<uint32_t>(_mm_extract_epi32(o, 3));
        const double *r0 = reinterpret_cast<const double*>(rec_base + 2 * o0),
                     *r1 = reinterpret_cast<const double*>(rec_base + 2 * o1),
                     *r2 = reinterpret_cast<const double*>(rec_base + 2 * o2),
                     *r3 = reinterpret_cast<const double*>(rec_base + 2 * o3);
        transpose4(_mm256_load_pd(r0), _mm256_load_pd(r1), _mm256_load_pd(r2), _mm256_load_pd(r3), xj, yj, zj, unused);
        transpose4(_mm256_load_pd(r0 + 4), _mm256_load_pd(r1 + 4), _mm256_load_pd(r2 + 4), _mm256_load_pd(r3 + 4), pjx,
                   pjy, pjz, unused);
        f0 = reinterpret_cast<double*>(col_base + o0);
        f1 = reinterpret_cast<double*>(col_base + o1);
        f2 = reinterpret_cast<double*>(col_base + o2);
        f3 = reinterpret_cast<double*>(col_base + o3);
      } else {
        q.columns(xs, xj, yj, zj);
        q.columns(ps, pjx, pjy, pjz);
        f0 = col_ + 4 * static_cast<int64_t>(q.jj[0]) - 4;
        f1 = col_ + 4 * static_cast<int64_t>(q.jj[1]) - 4;
        f2 = col_ + 4 * static_cast<int64_t>(q.jj[2]) - 4;
        f3 = col_ + 4 * static_cast<int64_t>(q.jj[3]) - 4;
      }
      // b1 and b2 of the four pairs, stored side by side, into their own vectors.
      __m256d b1, b2;
      pair_values4(c_ + 2 * m0, b1, b2);
      // The rest in one of two copies: a block of the central image whose shift is zero
      // subtracts no shift (x - (+0.0) is x, bit for bit), the others subtract theirs.
      auto terms = [&](auto shifted) __attribute__((always_inline)) {
        __m256d dx = _mm256_sub_pd(vx0, xj), dy = _mm256_sub_pd(vx1, yj), dz = _mm256_sub_pd(vx2, zj);
        if constexpr (decltype(shifted)::value) {
          // Image k's shift at sh + 32 k bytes.
          __m256d sx, sy, sz, none;
          const __m128i ko = _mm_slli_epi32(q.kv, 5);
          auto shift = [&](uint32_t ok) { return _mm256_load_pd(reinterpret_cast<const double*>(sh_base + ok)); };
          transpose4(shift(_mm_cvtsi128_si32(ko)), shift(_mm_extract_epi32(ko, 1)), shift(_mm_extract_epi32(ko, 2)),
                     shift(_mm_extract_epi32(ko, 3)), sx, sy, sz, none);
          dx = _mm256_sub_pd(dx, sx);
          dy = _mm256_sub_pd(dy, sy);
          dz = _mm256_sub_pd(dz, sz);
        }
        const __m256d dpj = _mm256_mul_pd(b2, mul_add(dz, pjz, mul_add(dy, pjy, _mm256_mul_pd(dx, pjx))));
        const __m256d dpi = _mm256_mul_pd(b2, mul_add(dz, vpiz, mul_add(dy, vpiy, _mm256_mul_pd(dx, vpix))));
        sfx = mul_add(dpj, dx, mul_add(b1, pjx, sfx));
        sfy = mul_add(dpj, dy, mul_add(b1, pjy, sfy));
        sfz = mul_add(dpj, dz, mul_add(b1, pjz, sfz));
        __m256d q0, q1, q2, q3;
        transpose4(mul_add(dpi, dx, _mm256_mul_pd(b1, vpix)), mul_add(dpi, dy, _mm256_mul_pd(b1, vpiy)),
                   mul_add(dpi, dz, _mm256_mul_pd(b1, vpiz)), zero, q0, q1, q2, q3);
        // The padding place adds 0 and keeps its value.
        _mm256_storeu_pd(f0, _mm256_add_pd(_mm256_loadu_pd(f0), q0));
        _mm256_storeu_pd(f1, _mm256_add_pd(_mm256_loadu_pd(f1), q1));
        _mm256_storeu_pd(f2, _mm256_add_pd(_mm256_loadu_pd(f2), q2));
        _mm256_storeu_pd(f3, _mm256_add_pd(_mm256_loadu_pd(f3), q3));
      };
      if (q.central())
        terms(std::false_type{});
      else
        terms(std::true_type{});
    };
    // Whether a decoded block has a partner without a record.
    [[maybe_unused]] auto past_records = [&](const PairBlock4& q) {
      return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(q.j, last))) != 0;
    };
    // Two blocks a step: the lines of the stored pairs ahead asked for once, and one
    // test of both blocks' partners against the records (a step with a partner past
    // them is left to the single blocks below, which take it up from its first block).
    {
      PairBlock4 next(l, h, sr.ds);
      for (; m + 8 <= count; m += 8) {
        prefetch_stored_values(c_, m);
        prefetch_stored_words<F>(w_, m);
        b.decode<F, Bounds>(entry_at<F>(w_, m));
        next.decode<F, Bounds>(entry_at<F>(w_, m + 4));
        if constexpr (Records) {
          const __m128i past = _mm_or_si128(_mm_cmpgt_epi32(b.j, last), _mm_cmpgt_epi32(next.j, last));
          if (_mm_movemask_ps(_mm_castsi128_ps(past)) != 0) break;
        }
        block(b, m);
        block(next, m + 4);
      }
      if constexpr (Bounds) next.bounds(l, h);
    }
    for (; m + 4 <= count; m += 4) {
      if ((m & 7) == 0) {
        prefetch_stored_values(c_, m);
        prefetch_stored_words<F>(w_, m);
      }
      // (A block left to the one-pair loop may already be in the bounds: they are
      // the smallest and largest partners, which that loop takes again.)
      b.decode<F, Bounds>(entry_at<F>(w_, m));
      if constexpr (Records) {
        if (past_records(b)) break;
      }
      block(b, m);
    }
    if constexpr (Bounds) b.bounds(l, h);
    Fx = lanes_sum(sfx);
    Fy = lanes_sum(sfy);
    Fz = lanes_sum(sfz);
  }
#endif
  // One pass in pair order: each pair's displacement and partner dipole read from its
  // record, or where they lie without one, the owner's field summed and the partner's
  // added at once (a partner may come twice, in two images).
  for (; m < count; ++m) {
    // The coefficients and words of a stored sweep stream through once.
    if ((m & 7) == 0) {
      prefetch_stored_values(c_, m);
      prefetch_stored_words<F>(w_, m);
    }
    const int32_t j = F::partner(w_, m), o = F::image(w_, m);
    if constexpr (Bounds) {
      l = j < l ? j : l;
      h = j > h ? j : h;
    }
    const bool own = Records && j <= sr.n;
    const double* xj = own ? rec + 8 * static_cast<int64_t>(j) - 8 : xs + 3 * static_cast<int64_t>(j) - 3;
    const double* pj = own ? xj + 4 : ps + 3 * static_cast<int64_t>(j) - 3;
    const double dx = x0 - xj[0] - sr.ds[o], dy = x1 - xj[1] - sr.ds[o + 1], dz = x2 - xj[2] - sr.ds[o + 2];
    const double pjx = pj[0], pjy = pj[1], pjz = pj[2];
    const double b1 = static_cast<double>(c_[2 * m]), b2 = static_cast<double>(c_[2 * m + 1]);
    const double dpj = b2 * mul_add(dz, pjz, mul_add(dy, pjy, dx * pjx));
    const double dpi = b2 * mul_add(dz, piz, mul_add(dy, piy, dx * pix));
    Fx = mul_add(dpj, dx, mul_add(b1, pjx, Fx));
    Fy = mul_add(dpj, dy, mul_add(b1, pjy, Fy));
    Fz = mul_add(dpj, dz, mul_add(b1, pjz, Fz));
    double* fj = col_ + 4 * static_cast<int64_t>(j) - 4;
    fj[0] += mul_add(dpi, dx, b1 * pix);
    fj[1] += mul_add(dpi, dy, b1 * piy);
    fj[2] += mul_add(dpi, dz, b1 * piz);
  }
  if constexpr (Bounds) {
    lo = l;
    hi = h;
  }
  f[0] = Fx;
  f[1] = Fy;
  f[2] = Fz;
}

SiteRecords::SiteRecords(const double* x_, const double* pm1_, const double* ds_, int32_t sites)
    : x(x_), pm1(pm1_), ds(ds_), n(team() == 1 && sites < max_sites ? std::max(sites, 0) : 0) {
  if (n > 0) {
    // The room of the calling thread, kept from one call to the next, from a 64-byte
    // boundary.
    thread_local std::vector<double> room;
    const size_t want = 8 * static_cast<size_t>(n) + 8;
    if (room.size() < want) room.resize(want);
    const uintptr_t at = reinterpret_cast<uintptr_t>(room.data());
    rec = room.data() + (64 - at % 64) % 64 / sizeof(double);
  }
  for (int32_t k = 0; k < 27; ++k)
    for (int32_t c = 0; c < 3; ++c) shift[4 * k + c] = ds[3 * k + c];
}

#if defined(__AVX2__) && !(defined(__AVX512F__) && defined(__AVX512VL__))
namespace {

// The four entries of two words (WidePairs) at w, the lanes of mask moved to the
// front, stored whole at out (which may lie below w: they are read first).
inline void store_front_entries(int32_t* out, const int32_t* w, int32_t mask) {
  const __m256d v = _mm256_castsi256_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_castpd_si256(to_front(v, mask)));
}

}  // namespace
#endif

#if defined(__AVX512F__) && defined(__AVX512VL__)
namespace {

// The lanes of eight (sixteen) that hold entries when left entries remain.
inline __mmask8 lanes8(int32_t left) { return left >= 8 ? __mmask8(0xff) : static_cast<__mmask8>((1u << left) - 1); }
inline __mmask16 lanes16(int32_t left) {
  return left >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << left) - 1);
}
// The lanes m of v compressed to the front and stored at out, and no more.
inline void store_kept(double* out, __mmask8 m, __m512d v) {
  _mm512_mask_storeu_pd(out, static_cast<__mmask8>((1u << __builtin_popcount(m)) - 1), _mm512_maskz_compress_pd(m, v));
}
inline void store_kept(int32_t* out, __mmask8 m, __m256i v) {
  _mm256_mask_storeu_epi32(out, static_cast<__mmask8>((1u << __builtin_popcount(m)) - 1),
                           _mm256_maskz_compress_epi32(m, v));
}
inline void store_kept(int32_t* out, __mmask16 m, __m512i v) {
  _mm512_mask_storeu_epi32(out, static_cast<__mmask16>((1u << __builtin_popcount(m)) - 1),
                           _mm512_maskz_compress_epi32(m, v));
}
// The same for eight entries of two words (WidePairs), one 64-bit lane each.
inline void store_kept_entries(int32_t* out, __mmask8 m, __m512i v) {
  _mm512_mask_storeu_epi64(out, static_cast<__mmask8>((1u << __builtin_popcount(m)) - 1),
                           _mm512_maskz_compress_epi64(m, v));
}

}  // namespace
#endif

template <class F>
int32_t words_up_to(const int32_t* w, int32_t n, int32_t last, int32_t* out) {
  int32_t k = 0, c = 0;
  if constexpr (F::words == 1) {
#if defined(__AVX512F__) && defined(__AVX512VL__)
    const __m512i low = _mm512_set1_epi32(static_cast<int32_t>(pair_partner_limit - 1)), top = _mm512_set1_epi32(last);
    for (; k < n; k += 16) {
      const __mmask16 tail = lanes16(n - k);
      const __m512i v = _mm512_maskz_loadu_epi32(tail, w + k);
      const __mmask16 m = _mm512_mask_cmple_epi32_mask(tail, _mm512_and_si512(v, low), top);
      store_kept(out + c, m, v);
      c += __builtin_popcount(m);
    }
#elif defined(__AVX2__)
    // Four entries at a time, the kept ones moved to the front and stored whole: the
    // lanes past them lie below k + 4, already read.
    const __m128i low = _mm_set1_epi32(static_cast<int32_t>(pair_partner_limit - 1)), top = _mm_set1_epi32(last);
    for (; k + 4 <= n; k += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
      const int32_t m =
          ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_and_si128(v, low), top))) & 0xf;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), to_front(v, m));
      c += __builtin_popcount(static_cast<unsigned>(m));
    }
#endif
  } else {
    // Entries of two words, moved as one 64-bit lane each.
#if defined(__AVX512F__) && defined(__AVX512VL__)
    const __m256i top = _mm256_set1_epi32(last);
    for (; k < n; k += 8) {
      const __mmask8 tail = lanes8(n - k);
      const __m512i v = _mm512_maskz_loadu_epi64(tail, w + 2 * k);
      const __mmask8 m = _mm256_mask_cmple_epi32_mask(tail, _mm512_maskz_cvtepi64_epi32(0xff, v), top);
      store_kept_entries(out + 2 * c, m, v);
      c += __builtin_popcount(m);
    }
#elif defined(__AVX2__)
    const __m128i top = _mm_set1_epi32(last);
    for (; k + 4 <= n; k += 4) {
      __m128i j, flags;
      four_entries<F>(w + 2 * k, j, flags);
      const int32_t m = ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(j, top))) & 0xf;
      store_front_entries(out + 2 * c, w + 2 * k, m);
      c += __builtin_popcount(static_cast<unsigned>(m));
    }
#endif
  }
  for (; k < n; ++k) {
    copy_entry<F>(w, k, out, c);
    c += F::partner(w, k) <= last;
  }
  return c;
}

template <class F>
int32_t entries_below(int32_t n, double bound, int32_t* w, double* s2) {
  int32_t k = 0, c = 0;
#if defined(__AVX512F__) && defined(__AVX512VL__)
  const __m512d b = _mm512_set1_pd(bound);
  for (; k < n; k += 8) {
    const __mmask8 tail = lanes8(n - k);
    const __m512d v = _mm512_maskz_loadu_pd(tail, s2 + k);
    const __mmask8 m = _mm512_mask_cmp_pd_mask(tail, v, b, _CMP_LT_OQ);
    if constexpr (F::words == 1) {
      const __m256i vw = _mm256_maskz_loadu_epi32(tail, w + k);
      store_kept(w + c, m, vw);
    } else {
      store_kept_entries(w + 2 * c, m, _mm512_maskz_loadu_epi64(tail, w + 2 * k));
    }
    store_kept(s2 + c, m, v);
    c += __builtin_popcount(m);
  }
#elif defined(__AVX2__)
  const __m256d b = _mm256_set1_pd(bound);
  for (; k + 4 <= n; k += 4) {
    const __m256d v = _mm256_loadu_pd(s2 + k);
    const int32_t m = _mm256_movemask_pd(_mm256_cmp_pd(v, b, _CMP_LT_OQ));
    _mm256_storeu_pd(s2 + c, to_front(v, m));
    if constexpr (F::words == 1) {
      const __m128i vw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + c), to_front(vw, m));
    } else {
      store_front_entries(w + 2 * c, w + 2 * k, m);
    }
    c += __builtin_popcount(static_cast<unsigned>(m));
  }
#endif
  for (; k < n; ++k) {
    copy_entry<F>(w, k, w, c);
    s2[c] = s2[k];
    c += s2[k] < bound;
  }
  return c;
}

namespace {

// The pairs' two values u1 and u2 of the kept lanes m (the first kept going to place q)
// side by side into c.
#if defined(__AVX512F__) && defined(__AVX512VL__)
// Eight values v at c (those of the places in mask l), as they are or rounded.
inline void store_values(double* c, __mmask8 l, __m512d v) { _mm512_mask_storeu_pd(c, l, v); }
inline void store_values(float* c, __mmask8 l, __m512d v) {
  const vec8::v8f f = __builtin_convertvector(reinterpret_cast<const vec8::v8d&>(v), vec8::v8f);
  _mm256_mask_storeu_ps(c, l, reinterpret_cast<const __m256&>(f));
}
template <class C>
inline void store_side_by_side(C* c, int32_t q, __mmask8 m, __m512d u1, __m512d u2) {
  // Those of the first four kept, then of the last.
  const __m512i first = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11),
                last = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
  const int32_t kept = __builtin_popcount(m);
  const __m512d k1 = _mm512_maskz_compress_pd(m, u1), k2 = _mm512_maskz_compress_pd(m, u2);
  store_values(c + 2 * q, lanes8(2 * kept), _mm512_permutex2var_pd(k1, first, k2));
  if (kept > 4) store_values(c + 2 * q + 8, lanes8(2 * kept - 8), _mm512_permutex2var_pd(k1, last, k2));
}
#elif defined(__AVX2__)
// Four values v at c, as they are or rounded.
inline void store_values(double* c, __m256d v) { _mm256_storeu_pd(c, v); }
inline void store_values(float* c, __m256d v) { _mm_storeu_ps(c, _mm256_cvtpd_ps(v)); }
template <class C>
inline void store_side_by_side(C* c, int32_t q, int32_t m, __m256d u1, __m256d u2) {
  // Those of the first two kept, then of the last.
  const __m256d k1 = to_front(u1, m), k2 = to_front(u2, m);
  const __m256d lo = _mm256_unpacklo_pd(k1, k2), hi = _mm256_unpackhi_pd(k1, k2);
  store_values(c + 2 * q, _mm256_permute2f128_pd(lo, hi, 0x20));
  store_values(c + 2 * q + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
}
#endif

// nonzero_pairs, with the values v1 and v2 of the kept pairs into cv where Values.
template <class F, bool Values, class C>
int32_t kept_pairs(int32_t n, const int32_t* w, const double* a1, const double* a2, int32_t* kw, C* c,
                   const double* v1, const double* v2, C* cv) {
  int32_t k = 0, q = 0;
#if defined(__AVX512F__) && defined(__AVX512VL__)
  const __m512d zero = _mm512_setzero_pd();
  for (; k < n; k += 8) {
    const __mmask8 tail = lanes8(n - k);
    const __m512d u1 = _mm512_maskz_loadu_pd(tail, a1 + k), u2 = _mm512_maskz_loadu_pd(tail, a2 + k);
    const __mmask8 m =
        _mm512_mask_cmp_pd_mask(tail, u1, zero, _CMP_NEQ_UQ) | _mm512_mask_cmp_pd_mask(tail, u2, zero, _CMP_NEQ_UQ);
    store_side_by_side(c, q, m, u1, u2);
    if constexpr (Values)
      store_side_by_side(cv, q, m, _mm512_maskz_loadu_pd(tail, v1 + k), _mm512_maskz_loadu_pd(tail, v2 + k));
    if constexpr (F::words == 1)
      store_kept(kw + q, m, _mm256_maskz_loadu_epi32(tail, w + k));
    else
      store_kept_entries(kw + 2 * q, m, _mm512_maskz_loadu_epi64(tail, w + 2 * k));
    q += __builtin_popcount(m);
  }
#elif defined(__AVX2__)
  const __m256d zero = _mm256_setzero_pd();
  for (; k + 4 <= n; k += 4) {
    const __m256d u1 = _mm256_loadu_pd(a1 + k), u2 = _mm256_loadu_pd(a2 + k);
    const int32_t m = _mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(u1, zero, _CMP_NEQ_UQ),
                                                      _mm256_cmp_pd(u2, zero, _CMP_NEQ_UQ)));
    store_side_by_side(c, q, m, u1, u2);
    if constexpr (Values) store_side_by_side(cv, q, m, _mm256_loadu_pd(v1 + k), _mm256_loadu_pd(v2 + k));
    if constexpr (F::words == 1)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(kw + q),
                       to_front(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)), m));
    else
      store_front_entries(kw + 2 * q, w + 2 * k, m);
    q += __builtin_popcount(static_cast<unsigned>(m));
  }
#endif
  for (; k < n; ++k) {
    copy_entry<F>(w, k, kw, q);
    c[2 * q] = static_cast<C>(a1[k]);
    c[2 * q + 1] = static_cast<C>(a2[k]);
    if constexpr (Values) {
      cv[2 * q] = static_cast<C>(v1[k]);
      cv[2 * q + 1] = static_cast<C>(v2[k]);
    }
    q += a1[k] != 0.0 || a2[k] != 0.0;
  }
  return q;
}

}  // namespace

template <class F, class C>
int32_t nonzero_pairs(int32_t n, const int32_t* w, const double* a1, const double* a2, int32_t* kw, C* c) {
  return kept_pairs<F, false, C>(n, w, a1, a2, kw, c, nullptr, nullptr, nullptr);
}

template <class F, class C>
int32_t nonzero_pairs(int32_t n, const int32_t* w, const double* a1, const double* a2, int32_t* kw, C* c,
                      const double* v1, const double* v2, C* cv) {
  return kept_pairs<F, true, C>(n, w, a1, a2, kw, c, v1, v2, cv);
}

// The readers of both forms of the atom lists, with stores of either precision (C).
#define QUENDAR_STORE_PRECISION(F, C)                                                                                \
  template void DipoleRow::apply<F, C>(const int32_t*, int32_t, const C*, const double*, const double*,              \
                                       const SiteRecords&, double*, double[3], bool);                                 \
  template int32_t nonzero_pairs<F, C>(int32_t, const int32_t*, const double*, const double*, int32_t*, C*);         \
  template int32_t nonzero_pairs<F, C>(int32_t, const int32_t*, const double*, const double*, int32_t*, C*,          \
                                       const double*, const double*, C*);
#define QUENDAR_ROW_FORM(F)                                                                                          \
  template void DipoleRow::gather<F>(const int32_t*, int32_t, const double*, const double*, const double*);           \
  template void DipoleRow::charge_product<F>(const int32_t*, int32_t, const double*, const double*, double,           \
                                             const double*, const double*, const double*, double*, double[3]);        \
  template int32_t words_up_to<F>(const int32_t*, int32_t, int32_t, int32_t*);                                       \
  template int32_t entries_below<F>(int32_t, double, int32_t*, double*);                                             \
  template int32_t damped_first<F>(DipoleRow&, int32_t, int32_t, int32_t*, double, double, bool);                     \
  QUENDAR_STORE_PRECISION(F, float)                                                                                  \
  QUENDAR_STORE_PRECISION(F, double)
QUENDAR_ROW_FORM(PackedPairs)
QUENDAR_ROW_FORM(WidePairs)
#undef QUENDAR_ROW_FORM
#undef QUENDAR_STORE_PRECISION

namespace {

// A column of at least n values of the calling thread, one per tag.
template <int Tag>
double* kept_column(int64_t n) {
  thread_local std::vector<double> column;
  if (column.size() < static_cast<size_t>(n)) column.resize(static_cast<size_t>(n));
  return column.data();
}

}  // namespace

double* field_column(int64_t n) { return kept_column<0>(n); }
double* padded_column(int64_t n) { return kept_column<1>(n); }

}  // namespace quendar
