#include "nonbonded/repulsion.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include <omp.h>
#ifdef __AVX2__
#include <immintrin.h>
#endif

#include "base/errors.hpp"
#include "base/front_lanes.hpp"
#include "base/parallel.hpp"
#include "base/switching.hpp"
#include "base/transpose.hpp"
#include "base/vector_math.hpp"
#include "base/work_units.hpp"
#include "energy/gradient_buffers.hpp"
#include "nonbonded/cluster_pairs.hpp"
#include "nonbonded/coulomb_dispersion.hpp"
#include "nonbonded/pair_math.hpp"
#include "state/constants.hpp"

namespace quendar {

using pairs::Counts;

void erepd_setup(const ConstraintOptions& copt, const PairTables& pt, const StructureCounts& cnt,
                 const CheckedSettings& chk, NonbondedState& nb) {
  if (chk.cbound) {
    nb.clx = nb.cly = nb.clz = DBL_MAX;
    nb.cntot = 1.0;
  } else {
    nb.cntot = -1.0 / cnt.natc;
  }
  const bool centres = pt.ncenter_atom_pp.allocated() && pt.ncenter_atom_pp(0) > 0;
  if (centres && !(pt.rmax_3body_pp > pt.rmin_3body_pp))
    fatal("(/,' Three-body repulsion: rmax_3body_pp (',f10.4,') must exceed rmin_3body_pp (',"
          "f10.4,'), must stop',/)",
          pt.rmax_3body_pp, pt.rmin_3body_pp);
  nb.dlim_wat = centres ? 1.0 / (pt.rmax_3body_pp - pt.rmin_3body_pp) : 0.0;
  if (copt.constrain_coordination) {
    const int32_t a = copt.n_atom_coordination;
    if (a < 1 || a > cnt.nato)
      fatal("(/,' Contraintes sphere de coordination : atom ',i0,' is not an atom of the "
            "structure (1..',i0,'), must stop',/)",
            a, cnt.nato);
    if (!(pt.rpol3 > copt.r0_coordination))
      fatal("(/,' Contraintes sphere de coordination : r0 (',f10.4,') must be below the "
            "repulsion cut-off (',f10.4,'), must stop',/)",
            copt.r0_coordination, pt.rpol3);
  }
}

namespace {

// One to a cache line: the units that threads run side by side write their own sums.
struct alignas(64) Accum {
  double e = 0.0, vir = 0.0, gx = 0.0, gy = 0.0, gz = 0.0;
  bool wall = false;
  double eq = 0.0, ed = 0.0, vcd = 0.0;  // Coulomb, dispersion and their R·dE/dR
};

using Site = PairSite;

// Coefficients of a type pair, four to a pair so that one vector load reads them: the
// repulsion prefactor, minus its exponent and the dispersion coefficient.
constexpr int32_t par_len = 4;

// What the row kernel reads: the pair list, the packed sites, and the per-type tables
// of the repulsion and, in the fused pass, of the Coulomb + dispersion.
struct Rows {
  const int32_t* nv;
  const int64_t* ni;
  const int32_t* lb;
  const double* ds;
  const double* ds4;  // the shifts four to an image (PairFrame::dsp4)
  const Site* site;
  const double* par;  // par_len per type pair (ti, tj) at par_len·(ti·ntc + tj)
  int32_t ntc;
  double rmin3, dlims, drsw, drsw2, kw;
  double wall[3];
  bool lists;
  bool rep = true;  // false: the repulsion shell is taken as empty (Coulomb + dispersion alone)
  // The repulsion prefactors of the types present are all zero: its lanes add exactly
  // zero, and the rows leave out its arithmetic (the lanes and their sums as they are).
  bool rep_zero = false;
  int32_t shell = 2;  // the count row of the Coulomb + dispersion: 2 the short split, 3 the screened sum
  double g1 = 0.0, rs = 0.0, wsw = 0.0;  // screened sum: 2 alpha/sqrt(pi), switch start and inverse width
  double alpha = 0.0, alpha2 = 0.0;
  // Squared distance (soft-core terms included) past which the Coulomb + dispersion
  // adds exactly zero: its switch ends there, a little inside.
  double cut2 = HUGE_VAL;
};

// The squared cut-off radius r of a Coulomb + dispersion switched to zero at r, with a
// margin of 1e-9 relative over the rounding of the pairs' distances: a pair past it
// has its switch argument above 1, where switch and slope are exactly zero.
inline double zero_beyond(double r) { return (r * (1.0 + 1e-9)) * (r * (1.0 + 1e-9)); }

// The Coulomb + dispersion term a row pass adds beside the repulsion: none, the short
// split (energies times S(R/rswap) over the level-2 shell) or the screened real-space
// Ewald sum (erfc(alpha R)/R, switched off before the cut-off, over shell 3).
enum class Second { none, split, screened };

// The pair loops run over whole vectors of lanes: a row's columns are padded to a
// multiple of lanes entries with pairs that add exactly zero.
constexpr int32_t lanes = 8;
inline int32_t whole(int32_t n) { return (n + lanes - 1) / lanes * lanes; }

// Scratch of one thread: columns of at least len entries, each on a 64-byte boundary.
struct Scratch {
  std::vector<double> buf;
  std::vector<int32_t> words;  // a row's words without those dropped past the cut-off (two per entry in the wide form)
  double *dx, *dy, *dz, *mb, *aa, *sr, *qj, *cj, *rr, *ex, *yy, *ec, *eg;
  int32_t* wd;
  explicit Scratch(size_t len) {
    constexpr size_t ncol = 13;
    const size_t ld = static_cast<size_t>(whole(static_cast<int32_t>(len)));
    words.resize(2 * (ld + lanes));
    wd = words.data();
    buf.resize(ncol * ld + lanes);
    double* b = buf.data();
    while (reinterpret_cast<uintptr_t>(b) % 64 != 0) ++b;
    double* c[ncol];
    for (size_t k = 0; k < ncol; ++k) c[k] = b + k * ld;
    dx = c[0], dy = c[1], dz = c[2], mb = c[3], aa = c[4], sr = c[5], qj = c[6], cj = c[7];
    rr = c[8], ex = c[9], yy = c[10], ec = c[11], eg = c[12];
  }
};

// Columns [lo, hi) of the terms a loop over them must not add: the repulsion
// prefactor (pairs past its shell), or the charge and dispersion coefficient (pairs
// past the Coulomb shell). Pairs in both add exactly zero to every sum and force.
inline void mute(double* c, int32_t lo, int32_t hi) {
  for (int32_t m = lo; m < hi; ++m) c[m] = 0.0;
}
// Lanes [n, whole(n)): a pair at unit distance with no coefficients.
inline void pad(const Scratch& w, int32_t n) {
  for (int32_t m = n; m < whole(n); ++m) {
    w.dx[m] = w.dy[m] = w.dz[m] = 0.0;
    w.sr[m] = 1.0;
    w.mb[m] = -1.0;
    w.aa[m] = w.qj[m] = w.cj[m] = 0.0;
  }
}

// Partners of a row into the scratch columns: the squared separation (partner image by
// its shift, the soft-core sum added), the separation itself and the pair coefficients
// of both terms. Entries from `drop` on whose squared distance lies past cut2 are left
// out as they are read, keeping the order of the others: there (the Coulomb +
// dispersion's entries past the repulsion shell, in the lists' skin) every term adds
// exactly zero. When any entry may be left out (drop < nn), the row's words of the
// entries kept go to w.wd for the scatter, in the row's form F. Returns the entries
// kept. Past drop the repulsion's columns (aa, mb) may be left unwritten: those
// entries lie past its shell. With AVX2 four partners at a time, their packed sites
// with their shifts added and their coefficients read as vectors and transposed (with
// Few, the coefficients of the entries past drop picked by type from a register), the
// kept lanes moved to the front of each register
// and stored whole (the stores end before the entry being read: the columns are
// written, never read, here); the same operations in the same order as the scalar
// loop, which takes the rest. Kept apart from the arithmetic so that its pointers stay
// in registers. The entries are read in the lists' form F (PackedPairs, WidePairs).
#ifdef __AVX2__
static_assert(sizeof(Site) == 64 && offsetof(Site, ty) % 16 == 0 && offsetof(Site, ty4) == offsetof(Site, ty) + 4,
              "the gather reads a site's type and the type plus four as one 64-bit lane");
// A register of four doubles with their low halves in the first four 32-bit lanes and
// their high halves in the last four.
inline __m256d split_halves(__m256d v) {
  return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
}
// Lane l: the double of t (split by split_halves) at the type of lane l of ty, whose
// 32-bit halves hold the type and the type plus four (PairSite::ty, ty4).
inline __m256d by_type(__m256d t, __m256i ty) {
  return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(t), ty));
}
#endif

// The most types present for which the gather holds the row's dispersion coefficients
// in a register (Few), a lane per partner type, for the entries it may leave out,
// rather than reading them pair by pair.
constexpr int32_t few_types = 4;

template <bool Cd, class F, bool Few>
__attribute__((noinline)) int32_t gather(const int32_t* e, int32_t nn, const Site* site, const double* ds,
                                         const double* ds4, const double xi[3], double eci, double rvi,
                                         const double* par, int32_t ntc, const Scratch& w, int32_t drop,
                                         double cut2) {
  constexpr int32_t nw = F::words;
  double* __restrict dx = w.dx;
  double* __restrict dy = w.dy;
  double* __restrict dz = w.dz;
  double* __restrict mb = w.mb;
  double* __restrict aa = w.aa;
  double* __restrict sr = w.sr;
  double* __restrict qj = w.qj;
  double* __restrict cj = w.cj;
  int32_t* __restrict wd = w.wd;
  const double x0 = xi[0], y0 = xi[1], z0 = xi[2];
  const bool words = drop < nn;
  if (words) std::copy(e, e + static_cast<int64_t>(nw) * drop, wd);
  // One entry by the scalar loop: written at o, kept unless past drop and cut2.
  auto one = [&](int32_t m, int32_t o) __attribute__((always_inline)) {
    const int32_t j = F::partner(e, m), s = F::image(e, m);
    const Site& sj = site[j];
    const double* pj = par + par_len * sj.ty;
    const double ux = x0 - (sj.x + ds[s]), uy = y0 - (sj.y + ds[s + 1]), uz = z0 - (sj.z + ds[s + 2]);
    const double r2 = ux * ux + uy * uy + uz * uz + (rvi + sj.rv);
    dx[o] = ux;
    dy[o] = uy;
    dz[o] = uz;
    sr[o] = r2;
    aa[o] = pj[0] * eci * sj.ec;
    mb[o] = pj[1];
    if constexpr (Cd) {
      qj[o] = sj.q;
      cj[o] = pj[2] * eci * sj.ec;
    }
    if (words)
      for (int32_t c = 0; c < nw; ++c) wd[nw * o + c] = e[nw * m + c];
    return static_cast<int32_t>(m < drop || !(r2 > cut2));
  };
  int32_t m = 0, o = 0;
#ifdef __AVX2__
  const __m256d vx0 = _mm256_set1_pd(x0), vy0 = _mm256_set1_pd(y0), vz0 = _mm256_set1_pd(z0);
  const __m256d veci = _mm256_set1_pd(eci), vrvi = _mm256_set1_pd(rvi), vcut = _mm256_set1_pd(cut2);
  // With Few: the row's dispersion coefficients by partner type (zero past the types
  // present), split for by_type.
  __m256d tceps = _mm256_setzero_pd();
  if constexpr (Few) {
    alignas(32) double t[few_types] = {};
    for (int32_t c = 0; c < ntc; ++c) t[c] = par[par_len * c + 2];
    tceps = split_halves(_mm256_load_pd(t));
  }
  // Entries m .. m + 3: the columns' lanes, stored at o (with Cut the kept lanes to the
  // front), returning the lanes kept.
  auto four = [&](int32_t m, int32_t o, auto cut) __attribute__((always_inline)) {
    constexpr bool Cut = decltype(cut)::value;
    const Site* s0 = site + F::partner(e, m);
    const Site* s1 = site + F::partner(e, m + 1);
    const Site* s2 = site + F::partner(e, m + 2);
    const Site* s3 = site + F::partner(e, m + 3);
    // Each partner's (x, y, z, q) plus its image's shift (-0.0 on the charge), then
    // transposed: the sums x + sx of the scalar loop, one transpose for both.
    auto at = [&](const Site* s, int32_t l) __attribute__((always_inline)) {
      const size_t k = static_cast<uint32_t>(pair_image_number(F::flags(e, m + l)));
      return _mm256_add_pd(_mm256_load_pd(&s->x), _mm256_load_pd(ds4 + 4 * k));
    };
    __m256d px, py, pz, pq;
    transpose4(at(s0, 0), at(s1, 1), at(s2, 2), at(s3, 3), px, py, pz, pq);
    // (rv, ec) of partners 0 and 2, then 1 and 3.
    const __m256d b02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&s0->rv)),
                                             _mm_load_pd(&s2->rv), 1);
    const __m256d b13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&s1->rv)),
                                             _mm_load_pd(&s3->rv), 1);
    const __m256d prv = _mm256_unpacklo_pd(b02, b13), pec = _mm256_unpackhi_pd(b02, b13);
    const __m256d ux = _mm256_sub_pd(vx0, px);
    const __m256d uy = _mm256_sub_pd(vy0, py);
    const __m256d uz = _mm256_sub_pd(vz0, pz);
    const __m256d r2 = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ux, ux), _mm256_mul_pd(uy, uy)), _mm256_mul_pd(uz, uz)),
        _mm256_add_pd(vrvi, prv));
    // Past drop (with Cut) the entries lie past the repulsion shell: the dispersion
    // coefficients alone are read, and the repulsion's columns are left to the caller.
    __m256d ceps;
    if constexpr (Cut && Few) {
      // The partners' (ty, ty4) in 64-bit lanes.
      auto ty_of = [](const Site* a) { return _mm_load_pd(reinterpret_cast<const double*>(&a->ty)); };
      const __m256d t02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(ty_of(s0)), ty_of(s2), 1);
      const __m256d t13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(ty_of(s1)), ty_of(s3), 1);
      ceps = by_type(tceps, _mm256_castpd_si256(_mm256_unpacklo_pd(t02, t13)));
    } else if constexpr (Cut) {
      ceps = _mm256_set_pd(par[par_len * s3->ty + 2], par[par_len * s2->ty + 2], par[par_len * s1->ty + 2],
                           par[par_len * s0->ty + 2]);
    } else {
      __m256d rvw, mexp, unused;
      transpose4(_mm256_loadu_pd(par + par_len * s0->ty), _mm256_loadu_pd(par + par_len * s1->ty),
                _mm256_loadu_pd(par + par_len * s2->ty), _mm256_loadu_pd(par + par_len * s3->ty), rvw,
                mexp, ceps, unused);
      _mm256_storeu_pd(aa + o, _mm256_mul_pd(_mm256_mul_pd(rvw, veci), pec));
      _mm256_storeu_pd(mb + o, mexp);
    }
    int32_t k = 0xf;
    if constexpr (Cut) k = _mm256_movemask_pd(_mm256_cmp_pd(r2, vcut, _CMP_NGT_UQ));
    auto put = [&](double* c, __m256d v) __attribute__((always_inline)) {
      if constexpr (Cut)
        _mm256_storeu_pd(c + o, to_front(v, k));
      else
        _mm256_storeu_pd(c + o, v);
    };
    put(dx, ux);
    put(dy, uy);
    put(dz, uz);
    put(sr, r2);
    if constexpr (Cd) {
      put(qj, pq);
      put(cj, _mm256_mul_pd(_mm256_mul_pd(ceps, veci), pec));
    }
    if constexpr (Cut) {
      if constexpr (nw == 1) {
        const __m128i ww = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + m));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wd + o), to_front(ww, k));
      } else {
        int32_t q = o;
        for (int32_t l = 0; l < 4; ++l)
          if (k >> l & 1) {
            for (int32_t c = 0; c < nw; ++c) wd[nw * q + c] = e[nw * (m + l) + c];
            ++q;
          }
      }
    }
    return __builtin_popcount(static_cast<unsigned>(k));
  };
  for (; m + 4 <= drop; m += 4, o += 4) four(m, o, std::false_type{});
  for (; m < drop; ++m) o += one(m, o);
  for (; m + 4 <= nn; m += 4) o += four(m, o, std::true_type{});
#endif
  for (; m < nn; ++m) o += one(m, o);
  return o;
}

// Whether exp_in_range(x) may differ from inline_exp(x): x outside -708 .. 709, or NaN.
inline int32_t exp_outside(double x) { return static_cast<int32_t>(!(x >= -708.0) | !(x <= 709.0)); }

// The Coulomb + dispersion of lane m of a row (qi: the row atom's charge times the
// Coulomb factor).
template <Second S>
inline pairs::CoulombDispersion second_pair(const Rows& d, const double* sr, const double* qj, const double* cj,
                                            const double* yy, const double* ec, const double* eg, int32_t m,
                                            double qi) {
  if constexpr (S == Second::screened)
    return pairs::screened_coulomb_dispersion(sr[m], yy[m], ec[m], eg[m], qi, qj[m], cj[m], d.g1, d.rs, d.wsw);
  else
    return pairs::coulomb_dispersion(sr[m], qi, qj[m], cj[m], d.drsw, d.drsw2);
}

// The Coulomb + dispersion force f of lane m, negated, into lane m of the columns
// ox, oy, oz (read already for this lane), and its sum.
inline void minus_lane(double f, int32_t m, const double* dx, const double* dy, const double* dz, double* ox,
                       double* oy, double* oz, double& hx, double& hy, double& hz) {
  ox[m] = -f * dx[m];
  oy[m] = -f * dy[m];
  oz[m] = -f * dz[m];
  hx += ox[m];
  hy += oy[m];
  hz += oz[m];
}

// Atom positions k0..k1-1: each row gathered once into contiguous scratch (one
// separation per pair, shared by both terms), the repulsion over its first n1 =
// nl(1,i) entries and (S) the Coulomb + dispersion over its first n2 = nl(shell,i),
// the summed pair forces scattered once; then the wall of each atom. Without Energy
// the pair energies are not summed (the virials are). With Minus the Coulomb +
// dispersion forces alone are also taken off column g2 (the level that keeps the full
// range minus its short part), from the same lanes. F: the lists' form.
template <Second S, bool Energy, bool Minus, class F>
void rows(const Rows& d, const Counts<int32_t>& nl, int32_t k0, int32_t k1, Scratch& w, double* g, double* g2,
          Accum& sums) {
  constexpr bool Cd = S != Second::none;
  // The sums are kept here while the rows run (in registers: the gradient column
  // written through g could otherwise be taken to alias them) and stored once.
  Accum a = sums;
  double seq = 0.0, sed = 0.0, svc = 0.0;
  double* dx = w.dx;
  double* dy = w.dy;
  double* dz = w.dz;
  double* mb = w.mb;  // -b
  double* aa = w.aa;  // A·ecor(i)·ecor(j)
  double* sr = w.sr;  // squared distance of the pair (soft-core terms included)
  double* qj = w.qj;
  double* cj = w.cj;  // dispersion coefficient·ecor(i)·ecor(j)
  double* rr = w.rr;  // R of the pairs with repulsion
  double* ex = w.ex;  // exp(-b·R) of the same
  double* yy = w.yy;  // screened sum: 1/R, erfc(alpha R) and exp(-alpha² R²)
  double* ec = w.ec;
  double* eg = w.eg;
  const Site* site = d.site;
  const double* ds = d.ds;
  for (int32_t k = k0; k < k1; ++k) {
    const int32_t i = d.nv[k];
    const int32_t n1 = d.lists && d.rep && (Cd || !d.rep_zero) ? nl(1, i) : 0;
    int32_t n2 = Cd && d.lists ? nl(d.shell, i) : 0;
    int32_t nn = n1 > n2 ? n1 : n2;
    const int32_t nboth = n1 < n2 ? n1 : n2;
    const int32_t* e = d.lists ? d.lb + d.ni[i] : nullptr;
    const Site& si = site[i];
    const double xi[3] = {si.x, si.y, si.z};
    const double eci = si.ec, rvi = si.rv;
    const double* par = d.par + par_len * static_cast<int64_t>(si.ty) * d.ntc;
    const double qi = Cd ? constants::coulomb * si.q : 0.0;
    // Rows lie apart in memory (taken in space order): the list of the row after next
    // and the partner sites of the next row are fetched ahead.
    if (d.lists) {
      if (k + 2 < k1) {
        const int32_t i2 = d.nv[k + 2];
        const int32_t n = std::max(d.rep ? nl(1, i2) : 0, Cd ? nl(d.shell, i2) : 0);
        const char* p = reinterpret_cast<const char*>(d.lb + d.ni[i2]);
        for (int64_t b = 0; b < 4 * F::words * static_cast<int64_t>(n); b += 64) __builtin_prefetch(p + b);
      }
    }
    const bool drop = Cd && n2 > n1 && d.cut2 < HUGE_VAL;
    const int32_t from = drop ? n1 : nn;
    const int32_t kept =
        d.ntc <= few_types
            ? gather<Cd, F, true>(e, nn, site, ds, d.ds4, xi, eci, rvi, par, d.ntc, w, from, d.cut2)
            : gather<Cd, F, false>(e, nn, site, ds, d.ds4, xi, eci, rvi, par, d.ntc, w, from, d.cut2);
    if (drop) {
      n2 = nn = kept;
      e = w.wd;
    }
    // The loops over whole vectors: both terms over [0, nb), then the longer term alone
    // over [nb, nw); lanes past a term's shell have its coefficients zeroed.
    const int32_t nw = whole(nn), nb = std::min(whole(nboth), nw);
    pad(w, nn);
    if (n1 < n2) {
      mute(aa, n1, nb);
      // Lanes the gather left without repulsion coefficients: a finite exponent
      // (the exponential of a muted lane is never used beyond its product with zero).
      if (drop)
        for (int32_t m = n1; m < nb; ++m) mb[m] = -1.0;
    } else {
      mute(aa, n1, nw);
      if constexpr (Cd) {
        mute(qj, n2, nb);
        mute(cj, n2, nb);
      }
    }
    // The distance and exponential of the lanes with repulsion, in a pass of their own;
    // with the screened sum also its inverse there, 1/sqrt(R²) to the bit as frsqrt
    // forms it, so that those lanes take one square root. The exponentials are taken
    // without their clamps, and a row with an argument outside their range (or a NaN)
    // has them all formed again with the clamps: the same bits either way.
    const int32_t rhi = d.rep_zero ? 0 : Cd && n2 > n1 ? nb : nw;
    int32_t outside = 0;
    if constexpr (S == Second::screened) {
#pragma omp simd aligned(sr, rr, ex, mb, yy : 64) reduction(| : outside)
      for (int32_t m = 0; m < rhi; ++m) {
        rr[m] = std::sqrt(sr[m]);
        yy[m] = 1.0 / rr[m];
        const double u = mb[m] * rr[m];
        ex[m] = exp_in_range(u);
        outside |= exp_outside(u);
      }
    } else {
#pragma omp simd aligned(sr, rr, ex, mb : 64) reduction(| : outside)
      for (int32_t m = 0; m < rhi; ++m) {
        rr[m] = std::sqrt(sr[m]);
        const double u = mb[m] * rr[m];
        ex[m] = exp_in_range(u);
        outside |= exp_outside(u);
      }
    }
    if (outside)
      for (int32_t m = 0; m < rhi; ++m) ex[m] = inline_exp(mb[m] * rr[m]);
    if constexpr (S == Second::screened) {
      const double alpha = d.alpha, malpha2 = -d.alpha2;
      int32_t beyond = 0;
      outside = 0;
      // The lanes past the repulsion's take 1/R in the same loop, where its square root
      // and division run beside the polynomials.
      auto screen = [&](int32_t m) __attribute__((always_inline)) {
        const double ar = alpha * (sr[m] * yy[m]), u = malpha2 * sr[m];
        eg[m] = exp_in_range(u);
        outside |= exp_outside(u);
        ec[m] = eg[m] * erfc_scaled(ar);
        beyond |= static_cast<int32_t>(ar > erfc_scaled_top);
      };
#pragma omp simd aligned(sr, yy, ec, eg : 64) reduction(| : beyond, outside)
      for (int32_t m = 0; m < rhi; ++m) screen(m);
#pragma omp simd aligned(sr, yy, ec, eg : 64) reduction(| : beyond, outside)
      for (int32_t m = rhi; m < nw; ++m) {
        yy[m] = frsqrt(sr[m]);
        screen(m);
      }
      if (outside)
        for (int32_t m = 0; m < nw; ++m) {
          eg[m] = inline_exp(malpha2 * sr[m]);
          ec[m] = eg[m] * erfc_scaled(alpha * (sr[m] * yy[m]));
        }
      if (beyond) erfc_beyond(nw, sr, alpha, ec);
    }
    double se = 0.0, sv = 0.0, fx = 0.0, fy = 0.0, fz = 0.0;
    // With Minus: the Coulomb + dispersion pair forces, negated, in qj, cj, rr (read
    // before they are written, lane by lane), and their sum.
    double hx = 0.0, hy = 0.0, hz = 0.0;
    if (Cd && !d.rep_zero) {
#pragma omp simd reduction(+ : se, sv, seq, sed, svc, fx, fy, fz, hx, hy, hz) \
    aligned(dx, dy, dz, sr, aa, mb, qj, cj, rr, ex : 64)
      for (int32_t m = 0; m < nb; ++m) {
        const double r2 = sr[m];
        const pairs::Repulsion rp = pairs::repulsion_from(r2, rr[m], ex[m], aa[m], mb[m], d.rmin3, d.dlims);
        const pairs::CoulombDispersion c = second_pair<S>(d, sr, qj, cj, yy, ec, eg, m, qi);
        if constexpr (Energy) {
          se += rp.e;
          seq += c.eq;
          sed += c.ed;
        }
        sv += rp.vir;
        svc += c.vir;
        if constexpr (Minus) minus_lane(c.f, m, dx, dy, dz, qj, cj, rr, hx, hy, hz);
        const double f = rp.gg + c.f;
        dx[m] *= f;
        dy[m] *= f;
        dz[m] *= f;
        fx += dx[m];
        fy += dy[m];
        fz += dz[m];
      }
    }
    // Coulomb + dispersion alone: past the repulsion shell, and (a table of zeros) over
    // the lanes of both terms, each range summed apart as the loops with the
    // repulsion sum them.
    const int32_t span[3] = {0, nb, nw};
    const int32_t part0 = d.rep_zero ? 0 : 1, part1 = n2 > n1 ? 2 : 1;
    for (int32_t part = part0; Cd && part < part1; ++part) {
      const int32_t lo = span[part], hi = span[part + 1];
#pragma omp simd reduction(+ : seq, sed, svc, fx, fy, fz, hx, hy, hz) aligned(dx, dy, dz, sr, qj, cj, rr : 64)
      for (int32_t m = lo; m < hi; ++m) {
        const pairs::CoulombDispersion c = second_pair<S>(d, sr, qj, cj, yy, ec, eg, m, qi);
        if constexpr (Energy) {
          seq += c.eq;
          sed += c.ed;
        }
        svc += c.vir;
        if constexpr (Minus) minus_lane(c.f, m, dx, dy, dz, qj, cj, rr, hx, hy, hz);
        dx[m] *= c.f;
        dy[m] *= c.f;
        dz[m] *= c.f;
        fx += dx[m];
        fy += dy[m];
        fz += dz[m];
      }
    }
    const bool rep_alone = !(Cd && n2 > n1);
    if (rep_alone && d.rep_zero) {
      // Repulsion alone, of zeros: no force on the partners.
      std::fill(dx + nb, dx + nw, 0.0);
      std::fill(dy + nb, dy + nw, 0.0);
      std::fill(dz + nb, dz + nw, 0.0);
    } else if (rep_alone) {
      // Repulsion alone (all of it without Cd: nb = 0 there).
#pragma omp simd reduction(+ : se, sv, fx, fy, fz) aligned(dx, dy, dz, sr, aa, mb, rr, ex : 64)
      for (int32_t m = nb; m < nw; ++m) {
        const double r2 = sr[m];
        const pairs::Repulsion rp = pairs::repulsion_from(r2, rr[m], ex[m], aa[m], mb[m], d.rmin3, d.dlims);
        if constexpr (Energy) se += rp.e;
        sv += rp.vir;
        dx[m] *= rp.gg;
        dy[m] *= rp.gg;
        dz[m] *= rp.gg;
        fx += dx[m];
        fy += dy[m];
        fz += dz[m];
      }
    }
    pairs::scatter(F{}, g, e, nn, dx, dy, dz);
    if constexpr (Minus) {
      pairs::scatter(F{}, g2, e, n2, qj, cj, rr);
      g2[3 * i - 3] += hx;
      g2[3 * i - 2] += hy;
      g2[3 * i - 1] += hz;
    }
    // Harmonic wall dist_3body_rep inside each box face.
    double fw[3];
    if (pairs::box_wall(xi, d.wall, d.kw, eci, fw, se, sv)) a.wall = true;
    a.gx += fw[0];
    a.gy += fw[1];
    a.gz += fw[2];
    a.e += se;
    a.vir += sv;
    g[3 * i - 3] += fx + fw[0];
    g[3 * i - 2] += fy + fw[1];
    g[3 * i - 1] += fz + fw[2];
  }
  a.eq += seq;
  a.ed += sed;
  a.vcd += svc;
  sums = a;
}

// What a pass over the rows sets up before its region: the types present and the
// coefficients of their pairs, the image shifts and room for the partner records,
// in the frame that the nonbonded state keeps from one call to the next, so that
// these arrays are not allocated, zeroed and faulted in again at every evaluation;
// nothing in them is read before it is written.
static_assert(std::tuple_size_v<decltype(PairFrame{}.dsp)> == std::tuple_size_v<decltype(ListState{}.dsymp.v)> + 1);
void frame(const PairTables& pt, const StructureState& st, const ListState& ls, bool cd, PairFrame& f) {
  const int32_t nat = st.nato;
  const int32_t* ty = st.ntype.base();
  if (f.site.size() < static_cast<size_t>(nat) + 1) f.site.resize(static_cast<size_t>(nat) + 1);
  f.site[0] = Site{};
  std::vector<int32_t> types;
  f.tmap.assign(static_cast<size_t>(max_types) + 1, -1);
  for (int32_t i = 1; i <= nat; ++i) {
    int32_t& t = f.tmap.at(static_cast<size_t>(ty[i]));
    if (t < 0) {
      t = static_cast<int32_t>(types.size());
      types.push_back(ty[i]);
    }
  }
  const int32_t ntc = static_cast<int32_t>(types.size());
  f.ntc = ntc;
  f.par.assign(static_cast<size_t>(par_len) * ntc * ntc, 0.0);
  for (int32_t a = 0; a < ntc; ++a)
    for (int32_t b = 0; b < ntc; ++b) {
      const int64_t q = max_types * static_cast<int64_t>(types[a]) + types[b];
      double* c = f.par.data() + par_len * (a * ntc + b);
      c[0] = pt.rvw.base()[q];
      c[1] = -pt.coxp.base()[q];
      c[2] = cd ? pt.ceps.base()[q] : 0.0;
    }
  // The shifts of the periodic images, padded so that each reads as a vector of four.
  std::copy(ls.dsymp.v.begin(), ls.dsymp.v.end(), f.dsp.begin());
  // And four to an image, for the gather's sums of a site and its shift as one vector.
  f.dsp4.resize(ls.dsymp.v.size() / 3 * 4);
  for (size_t k = 0; 3 * k < ls.dsymp.v.size(); ++k) {
    for (size_t c = 0; c < 3; ++c) f.dsp4[4 * k + c] = ls.dsymp.v[3 * k + c];
    f.dsp4[4 * k + 3] = -0.0;
  }
}
Rows rows_of(const ListState& ls, const PairFrame& f, bool lists) {
  Rows d{nullptr, nullptr, nullptr, f.dsp.data(), f.dsp4.data(), f.site.data(), f.par.data(), f.ntc,
         0.0, 0.0, 0.0, 0.0, 0.0, {DBL_MAX, DBL_MAX, DBL_MAX}, lists};
  if (lists) {
    d.ni = ls.nlimitv_index.base();
    d.lb = ls.nbvdw.base();
  }
  return d;
}

// Whether the pair coefficients of the types present are the same in either order,
// as a cluster pair that holds pairs of both owners' sides takes them.
bool symmetric_pairs(const PairFrame& f) {
  for (int32_t a = 0; a < f.ntc; ++a)
    for (int32_t b = 0; b < a; ++b)
      for (int32_t k = 0; k < 3; ++k)
        if (f.par[static_cast<size_t>(par_len * (a * f.ntc + b) + k)] !=
            f.par[static_cast<size_t>(par_len * (b * f.ntc + a) + k)])
          return false;
  return true;
}

// Whether a repulsion prefactor of the types present is not zero. Without one every
// pair of the repulsion shell adds exactly zero to it (a model whose short-range
// repulsion lies in another term), and the rows leave out its exponentials and
// arithmetic.
bool any_repulsion(const PairFrame& f) {
  for (int32_t k = 0; k < f.ntc * f.ntc; ++k)
    if (f.par[static_cast<size_t>(par_len * k)] != 0.0) return true;
  return false;
}

// The passes that keep a plan of their own (each cuts its rows by its own cost).
enum PlanKind { repulsion_plan = 0, fused_plan = 1, short_plan = 2, screened_plan = 3, fused_screened_plan = 4 };

// The units of a pass with several threads, from its rows' work cut into fine blocks
// of a sixteenth of a thread's share: the first half of the blocks four to a unit,
// the next quarter two to a unit, the rest one each (eight units per thread, dealt in
// that order). A thread slowed by a shared core then holds up the end of the pass by
// at most one of the last, smallest units, while the large ones keep the atoms around
// the units (moved out after each unit, added up after the pass) a small part of the
// work.
constexpr int32_t fine_per_thread = 16;
std::vector<int32_t> guided_units(const std::vector<int32_t>& fine) {
  const int32_t nf = static_cast<int32_t>(fine.size()) - 1;
  std::vector<int32_t> first;
  for (int32_t b = 0; b < nf; b += b < nf / 2 ? 4 : b < 3 * nf / 4 ? 2 : 1)
    first.push_back(fine[static_cast<size_t>(b)]);
  first.push_back(fine[static_cast<size_t>(nf)]);
  return first;
}

// The space order of the nrow rows and their cut into units (the same for one thread
// as for a team; the fine blocks themselves when there are too few rows for the grouping), by cost with
// lists (an equal share of the rows without): made on the calling thread before the
// region when the lists have changed since the plan was made (or the rows, the atoms
// or the team differ), kept otherwise. The units' atoms are left to the first pass that
// runs them.
template <class Cost>
PairPlan& row_plan(const ListState& ls, const StructureState& st, const double* x, int32_t nrow, int32_t nt,
                   Cost cost, bool lists, PairPlan& pl) {
  if (pl.generation == ls.list_generation && pl.nrow == nrow && pl.nt == nt &&
      pl.rank.size() == static_cast<size_t>(st.nato) + 1) {
    // Shells cut anew may hold other partners within a row's counts: every unit finds
    // its atoms again in its next pass.
    if (pl.shells != ls.shell_generation) {
      for (std::vector<int32_t>& at : pl.slice_at) at.clear();
      pl.shells = ls.shell_generation;
    }
    return pl;
  }
  pairs::OrderWork ow;
  // Without an atom table the rows are the atoms in index order.
  std::vector<int32_t> identity;
  const int32_t* nv = st.natvdw.allocated() ? st.natvdw.base() : nullptr;
  if (!nv) {
    identity.resize(static_cast<size_t>(nrow) + 1);
    for (int32_t k = 0; k <= nrow; ++k) identity[static_cast<size_t>(k)] = k;
    nv = identity.data();
  }
  pairs::team_order(x, nv, nrow, pl.order, ow);
  // The slice order: the rows' atoms in their space order, then the atoms without a
  // row in index order.
  const int32_t nat = st.nato;
  pl.rank.assign(static_cast<size_t>(nat) + 1, 0);
  pl.by_rank.assign(static_cast<size_t>(nat) + 1, 0);
  int32_t r = 0;
  for (int32_t k = 1; k <= nrow; ++k) {
    const int32_t a = pl.order[static_cast<size_t>(k)];
    quendar_assert(a >= 1 && a <= nat && pl.rank[static_cast<size_t>(a)] == 0,
                   "A row's atom is out of range or repeated.", __FILE__, __LINE__);
    pl.rank[static_cast<size_t>(a)] = ++r;
    pl.by_rank[static_cast<size_t>(r)] = a;
  }
  for (int32_t a = 1; a <= nat; ++a)
    if (pl.rank[static_cast<size_t>(a)] == 0) {
      pl.rank[static_cast<size_t>(a)] = ++r;
      pl.by_rank[static_cast<size_t>(r)] = a;
    }
  const int32_t nfine = unit_count(nrow, nt, fine_per_thread);
  if (lists) {
    pl.first = pairs::work_blocks(cost, cost, pl.order.data(), nrow, nfine).first;
    if (nfine == fine_per_thread * unit_team) pl.first = guided_units(pl.first);
  } else {
    pl.first.resize(static_cast<size_t>(nfine) + 1);
    for (int32_t u = 0; u <= nfine; ++u)
      pl.first[static_cast<size_t>(u)] = 1 + static_cast<int32_t>(static_cast<int64_t>(nrow) * u / nfine);
  }
  const int32_t nunit = static_cast<int32_t>(pl.first.size()) - 1;
  pl.reach.assign(static_cast<size_t>(nrow) + 1, -1);
  pl.touched.resize(static_cast<size_t>(nunit));
  pl.result.resize(static_cast<size_t>(nunit));
  pl.slice_at.resize(static_cast<size_t>(nunit));
  // No unit keeps the atoms of the plan before, in that plan's slice order: a unit
  // with no rows, whose rows then never call for its atoms to be found again, too.
  for (std::vector<int32_t>& at : pl.slice_at) at.clear();
  pl.generation = ls.list_generation;
  pl.shells = ls.shell_generation;
  pl.nrow = nrow;
  pl.nt = nt;
  pl.nunit = nunit;
  return pl;
}

// Whether a pass of the plan runs its one unit on one thread straight into the
// gradient column (a structure of one row). With more units one thread runs them as a
// team does, each into a column of its own added in unit order, so that one thread
// gives a team's bits.
bool straight(const PairPlan& pl) { return pl.nt == 1 && pl.nunit == 1; }

// Called by every thread of the pass's region as it comes into it: the partner records
// of all atoms (soft-core terms rv), in chunks of pack dealt to the threads as they
// come (first touch). The records are complete once pack says so (team_rows waits for
// that before its first unit), not when this returns. Returns the thread's view of the
// rows.
Rows team_pack(const StructureState& st, const double* x, const double* rv, const Rows& d, const PairPlan& pl,
               PairFrame& f, DealtLoop& pack) {
  const double* qq = st.qq.allocated() ? st.qq.base() : nullptr;
  const double* ec = st.ecor.allocated() ? st.ecor.base() : nullptr;  // weights 1 without the table
  const int32_t* ty = st.ntype.base();
  Site* site = f.site.data();
  const int32_t* tmap = f.tmap.data();
  // Each record is written alone, by the thread that takes its chunk.
  pack.run([&](int32_t i0, int32_t i1) {
    for (int32_t i = i0; i <= i1; ++i) {
      Site& si = site[static_cast<size_t>(i)];
      si.x = x[3 * i - 3];
      si.y = x[3 * i - 2];
      si.z = x[3 * i - 1];
      si.q = qq ? qq[i] : 0.0;
      si.rv = rv[i];
      si.ec = ec ? ec[i] : 1.0;
      si.ty = tmap[ty[i]];
      si.ty4 = si.ty + 4;
      si.spare = 0.0;
    }
  });
  Rows dt = d;
  dt.nv = pl.order.data();
  return dt;
}

// A state that one thread of a region raises step by step and others wait on, alone
// on its cache line.
struct alignas(64) RegionFlag {
  std::atomic<int32_t> v{0};
  void set(int32_t s = 1) { v.store(s, std::memory_order_release); }
};

// Waits until another thread of the region has raised f to at least s and returns the
// state it has; -1 if the region has failed meanwhile (f may then never get there).
int32_t wait_for(const RegionFlag& f, int32_t s, const RegionFailure& fail) {
  const int32_t now = wait_at_least(f.v, s, [&] { return fail.failed(); });
  return now < s ? -1 : now;
}

// Where a unit of a pass stands: taken (or not yet), its atoms kept from an earlier
// pass (their slice positions then stand while it runs), its atoms being found
// again, its gradient moved out.
enum UnitStage : int32_t { unit_taken = 0, unit_kept = 1, unit_finding = 2, unit_done = 3 };

// The flags of a pass in units, new for each pass.
struct UnitSync {
  std::vector<RegionFlag> stage;  // per unit: its UnitStage
  std::vector<RegionFlag> ready;  // per thread: its gradient column open to the slice sums
  UnitSync(int32_t nunit, int32_t nt) : stage(static_cast<size_t>(nunit)), ready(static_cast<size_t>(nt)) {}
};

// What a pass in units needs beyond its rows: the plan, the frame's per-thread
// columns and marks, the dealers of the units and of the atom slices, the sums of
// each unit, and the flags by which the slice sums start while the last units run.
struct Units {
  PairPlan& pl;
  PairFrame& f;
  UnitDealer& dealer;
  UnitDealer& slices;
  DealtLoop& pack;        // the partner records, packed as the threads come
  Accum* sums;            // per unit
  int32_t nat;            // atoms of the gradient
  RegionFailure& fail;
  UnitSync& sync;
};

// The atoms that the rows of unit u add to, in slice order, found with the thread's
// mark (a bit per place in that order, left clear): the owners, and the partners of
// each row's first len(i) entries, the most a row writes. The shells as they stand
// decide which entries those are: the plan finds its units' atoms again when they are
// cut anew (row_plan).
template <class F, class Len>
void find_touched(const Rows& dt, Len len, Units& un, int32_t u, uint64_t* mark) {
  const PairPlan& pl = un.pl;
  std::vector<int32_t>& t = un.pl.touched[static_cast<size_t>(u)];
  const int32_t* rank = pl.rank.data();
  auto set = [mark, rank](int32_t a) {
    const int32_t r = rank[a];
    mark[r >> 6] |= uint64_t{1} << (r & 63);
  };
  for (int32_t k = pl.first[static_cast<size_t>(u)]; k < pl.first[static_cast<size_t>(u) + 1]; ++k) {
    const int32_t i = dt.nv[k];
    set(i);
    const int32_t n = dt.lists ? len(i) : 0;
    const int32_t* e = dt.lists ? dt.lb + dt.ni[i] : nullptr;
    for (int32_t m = 0; m < n; ++m) set(F::partner(e, m));
    un.pl.reach[static_cast<size_t>(k)] = n;
  }
  // Sized once, then written through its data: the units' vectors lie side by side, so
  // growing them one atom at a time would have the threads share the cache lines of
  // their ends.
  size_t count = 0;
  for (int32_t w = 0; w <= un.nat >> 6; ++w) count += static_cast<size_t>(__builtin_popcountll(mark[w]));
  t.resize(count);
  int32_t* out = t.data();
  for (int32_t w = 0; w <= un.nat >> 6; ++w)
    for (uint64_t b = mark[w]; b != 0; b &= b - 1) *out++ = 64 * w + __builtin_ctzll(b);
  std::fill(mark, mark + (un.nat >> 6) + 1, uint64_t{0});
  un.pl.result[static_cast<size_t>(u)].resize(3 * t.size());
  // Where the atoms of each slice of the sum after the pass start among them (the
  // slices cut the places 1..nat evenly), so that the sum finds them without a search.
  const int32_t nslice = un.slices.size();
  std::vector<int32_t>& at = un.pl.slice_at[static_cast<size_t>(u)];
  at.resize(static_cast<size_t>(nslice) + 1);
  size_t p = 0;
  for (int32_t sl = 0; sl <= nslice; ++sl) {
    int64_t a0, a1;  // slice sl holds places a0 + 1 .. a1; a0 = nat past the last
    pairs::team_slice(un.nat, nslice, sl, a0, a1);
    while (p < t.size() && t[p] <= a0) ++p;
    at[static_cast<size_t>(sl)] = static_cast<int32_t>(p);
  }
  for (int32_t& a : t) a = pl.by_rank[static_cast<size_t>(a)];
}

// By a thread of a pass in units once every unit is taken: the sums after the units,
// slice by slice (see team_rows), with the open items of beside between slices.
// Returns early if the region has failed.
template <bool Minus>
void slice_sums(Units& un, double* gr, double* gr2, int64_t lopt, GatedPhases* beside) {
  const PairPlan& pl = un.pl;
  // Slice sl (an even cut of the slice order) into the team's first column: the
  // slices hold disjoint atoms, and every sum the units make on an atom lands in one
  // column in unit order, so that the team's size moves no bit of the gradient.
  for (int32_t sl = un.slices.take(); sl >= 0; sl = un.slices.take()) {
    constexpr int32_t owner = 0;
    if (wait_for(un.sync.ready[static_cast<size_t>(owner)], 1, un.fail) < 0) return;
    double* g = gr + owner * lopt;
    for (int32_t u = 0; u < pl.nunit; ++u) {
      // A unit that keeps its atoms from an earlier pass is passed over, once its
      // thread has said so, when none of them lies in the slice; any other is
      // waited for.
      const RegionFlag& stage = un.sync.stage[static_cast<size_t>(u)];
      int32_t now = wait_for(stage, unit_kept, un.fail);
      if (now == unit_kept) {
        const std::vector<int32_t>& at = pl.slice_at[static_cast<size_t>(u)];
        if (at[static_cast<size_t>(sl)] == at[static_cast<size_t>(sl) + 1]) continue;
      }
      if (now >= 0 && now < unit_done) now = wait_for(stage, unit_done, un.fail);
      if (now < 0) return;
      const int32_t* t = pl.touched[static_cast<size_t>(u)].data();
      const double* r = pl.result[static_cast<size_t>(u)].data();
      const int32_t* at = pl.slice_at[static_cast<size_t>(u)].data();
      // The slice's share of the unit after next, if that unit is done, is fetched
      // ahead: each share is short and was written in another core's cache.
      if (u + 2 < pl.nunit &&
          un.sync.stage[static_cast<size_t>(u) + 2].v.load(std::memory_order_acquire) == unit_done) {
        const size_t v = static_cast<size_t>(u) + 2;
        const int32_t q0 = pl.slice_at[v][static_cast<size_t>(sl)], q1 = pl.slice_at[v][static_cast<size_t>(sl) + 1];
        const char* rv = reinterpret_cast<const char*>(pl.result[v].data() + 3 * q0);
        for (int64_t b = 0; b < 24 * static_cast<int64_t>(q1 - q0); b += 64) __builtin_prefetch(rv + b);
        __builtin_prefetch(pl.touched[v].data() + q0);
      }
      for (int32_t q = at[sl]; q < at[sl + 1]; ++q) {
        double* ga = g + 3 * t[q] - 3;
        ga[0] += r[3 * q];
        ga[1] += r[3 * q + 1];
        ga[2] += r[3 * q + 2];
      }
      if constexpr (Minus) {
        const double* r2 = r + 3 * pl.touched[static_cast<size_t>(u)].size();
        double* g2 = gr2 + owner * lopt;
        for (int32_t q = at[sl]; q < at[sl + 1]; ++q) {
          double* ga = g2 + 3 * t[q] - 3;
          ga[0] += r2[3 * q];
          ga[1] += r2[3 * q + 1];
          ga[2] += r2[3 * q + 2];
        }
      }
    }
    if (beside) beside->help();
  }
}

// Called by every thread of the pass's region: the rows of the plan, with scratch for
// the longest row len(i) as the lists stand now, and their sums. A plan of one unit on one thread
// goes straight into the gradient column gr. Otherwise the units are dealt as threads
// come free (one thread takes them in unit order): each into the thread's zeroed column, its gradient then
// moved out onto its atoms (leaving the column zero). A thread that finds every unit
// taken goes on to the atoms, cut in slice order into slices dealt in turn: the
// units' gradients on a slice are added in unit order into the team's first column
// (the slices' atoms are disjoint), each unit waited for only if
// it reaches the slice's atoms and is still running, so that the sums fill the time
// the last units leave. Which thread runs a unit or a slice changes no bit of the
// result. One thread adds each unit's column into the first column as the unit ends,
// block by block where it wrote a row: the same additions on each atom in the same
// order, without finding the atoms or the slices. With Minus
// the rows also take their Coulomb + dispersion off the columns gr2 in the same way
// (the second half of a unit's column and result). The rows wait for the partner
// records that team_pack's chunks write, not for the team to arrive. The items of
// beside are taken by its owners before the units, by every thread between units and
// between slices where they are open, and by every thread after the slices. The
// caller ends the sums with a barrier. F: the lists' form.
template <Second S, bool Energy, bool Minus, class F, class Len>
void team_rows(const Rows& dt, const Counts<int32_t>& nl, Len len, Units& un, double* gr, int64_t lopt,
               double* gr2 = nullptr, GatedPhases* beside = nullptr) {
  const PairPlan& pl = un.pl;
  const int32_t* first = pl.first.data();
  if (straight(pl)) {
    if (beside) beside->join();
    un.pack.wait_done([] { return false; });
    int32_t longest = 0;
    if (dt.lists)
      for (int32_t k = first[0]; k < first[pl.nunit]; ++k) longest = std::max(longest, len(dt.nv[k]));
    Scratch w(static_cast<size_t>(longest) + 1);
    for (int32_t u = 0; u < pl.nunit; ++u)
      rows<S, Energy, Minus, F>(dt, nl, first[u], first[u + 1], w, gr, gr2, un.sums[u]);
    return;
  }
  const int32_t me = omp_get_thread_num();
  const bool alone = pl.nt == 1;
  // What this thread added to its own column before the rows (the 1-4 pairs) is in
  // it: the slice sums may add to it from now on.
  un.sync.ready[static_cast<size_t>(me)].set();
  // The work beside the pass: its owners run it first (it reads no partner record),
  // every thread takes its open items between units and slices, and all join it once
  // the slices are dealt out.
  if (beside && me < beside->owners()) beside->join();
  un.fail.guard([&] {
    // The rows read the partner records of any atom: every chunk of them written.
    if (!un.pack.wait_done([&] { return un.fail.failed(); })) return;
    std::vector<double>& column = un.f.column[static_cast<size_t>(me)];
    std::vector<uint64_t>& mark = un.f.mark[static_cast<size_t>(me)];
    const size_t half = 3 * static_cast<size_t>(un.nat);
    if (column.size() < (Minus ? 2 : 1) * half) column.assign((Minus ? 2 : 1) * half, 0.0);
    if (mark.size() < static_cast<size_t>(un.nat >> 6) + 1) mark.assign(static_cast<size_t>(un.nat >> 6) + 1, 0);
    double* c = column.data();
    double* c2 = Minus ? c + half : nullptr;
    Scratch w(1);
    size_t room = 1;
    for (int32_t u = un.dealer.take(); u >= 0; u = un.dealer.take()) {
      const int32_t k0 = first[u], k1 = first[u + 1];
      // A row that reads past what its unit's atoms cover (none found yet, or a
      // count raised since), or atoms found for another cut into slices, has them
      // found again.
      bool covered = pl.slice_at[static_cast<size_t>(u)].size() == static_cast<size_t>(un.slices.size()) + 1;
      int32_t l = 0;
      for (int32_t k = k0; k < k1; ++k) {
        const int32_t n = dt.lists ? len(dt.nv[k]) : 0;
        covered = covered && n <= pl.reach[static_cast<size_t>(k)];
        l = std::max(l, n);
      }
      RegionFlag& stage = un.sync.stage[static_cast<size_t>(u)];
      stage.set(covered ? unit_kept : unit_finding);
      // One thread finds no atoms: it adds the unit's column by blocks below.
      if (!covered && !alone) find_touched<F>(dt, len, un, u, mark.data());
      const size_t need = static_cast<size_t>(l) + 1;
      if (need > room) {
        w = Scratch(need);
        room = need;
      }
      rows<S, Energy, Minus, F>(dt, nl, k0, k1, w, c, c2, un.sums[u]);
      if (alone) {
        // One thread: the unit's sums straight into the first column, in unit order
        // as the slices would add them on its atoms, and the column back to zero: the
        // blocks of the column holding a written row, each row's sums in the same
        // order (the zeros of the rows it did not write add nothing).
        add_written_blocks(gr, c, 0, static_cast<int64_t>(half));
        if (Minus) add_written_blocks(gr2, c2, 0, static_cast<int64_t>(half));
        continue;
      }
      const std::vector<int32_t>& t = pl.touched[static_cast<size_t>(u)];
      std::vector<double>& rs = un.pl.result[static_cast<size_t>(u)];
      if (Minus && rs.size() < 6 * t.size()) rs.resize(6 * t.size());
      for (int32_t h = 0; h < (Minus ? 2 : 1); ++h) {
        double* r = rs.data() + 3 * t.size() * static_cast<size_t>(h);
        double* col = h == 0 ? c : c2;
        for (size_t p = 0; p < t.size(); ++p) {
          double* ca = col + 3 * t[p] - 3;
          r[3 * p] = ca[0];
          r[3 * p + 1] = ca[1];
          r[3 * p + 2] = ca[2];
          ca[0] = ca[1] = ca[2] = 0.0;
        }
      }
      stage.set(unit_done);
      // Between units, the open items of the work beside.
      if (beside) beside->help();
    }
  });
  // The sums before the rest of the work beside: they fill what would be waits at its
  // gates.
  if (!un.fail.failed() && !alone) slice_sums<Minus>(un, gr, gr2, lopt, beside);
  if (beside) beside->join();
}

// The atoms are summed in four slices a thread: a slice reads its share of every unit
// that reaches it, a few lines written in another core's cache each, so that long
// shares keep the reads running ahead of their use, while four slices a thread still
// spread the sums over the team as the last units end.
constexpr int32_t slices_per_thread = 4;

// The partner records are packed in chunks of 256 atoms (16 kB): a few tens of chunks
// on a box of a few thousand atoms, so that the threads that come first share them.
constexpr int32_t pack_chunk = 256;

// Before a pass's region: the dealers and the per-thread records set for the plan
// and a team of nt. After it (fail set): the columns may hold a unit's partial sums
// and the plan's atoms may be incomplete, so both are dropped before the failure is
// raised.
void ready_units(int32_t nt, int32_t nat, Units& un) {
  un.dealer.reset(un.pl.nunit);
  un.pack.reset(nat, pack_chunk);
  un.slices.reset(item_units(nat, nt, slices_per_thread));
  PairFrame& f = un.f;
  if (f.column.size() < static_cast<size_t>(nt)) f.column.resize(static_cast<size_t>(nt));
  if (f.mark.size() < static_cast<size_t>(nt)) f.mark.resize(static_cast<size_t>(nt));
}
void raise_units(const RegionFailure& fail, PairPlan& pl, PairFrame& f) {
  if (!fail.failed()) return;
  f.column.clear();
  f.mark.clear();
  pl.generation = -1;
  fail.raise();
}

// The settings of the short split into the rows of a pass (the screened sum's replace
// its cut-off).
void split_settings(const EnergyOptions& eopt, Rows& d) {
  d.drsw = 1.0 / eopt.rswap;
  d.drsw2 = d.drsw * d.drsw;
  d.cut2 = zero_beyond(eopt.rswap);
}

// The settings of the screened sum into the rows of a pass.
void screened_settings(const ScreenedSum& sum, Rows& d) {
  d.shell = 3;
  d.cut2 = zero_beyond(sum.rs + 1.0 / sum.wsw);
  d.alpha = sum.alpha;
  d.alpha2 = sum.alpha2;
  d.g1 = sum.g1;
  d.rs = sum.rs;
  d.wsw = sum.wsw;
}

// The repulsion of erepd and, with sec, the Coulomb + dispersion of enevdwc (split) or
// of the screened sum (screened, settings sum) in the same pass over the list rows.
void pass(const EnergyOptions& eopt, const ConstraintOptions& copt, const RunState& run, const PairTables& pt,
          const StructureState& st, const CheckedSettings& chk, const ListState& ls, const GlobalVars& dom,
          EnergyState& en, NonbondedState& nb, const double* x, Second sec, const ScreenedSum* sum, bool energy,
          double& er, double& ecoup, double& vrep, double& eqc, double& ephob, double& vcd, double* gr,
          Array<double>& gr1, double* gr2 = nullptr, GatedPhases* beside = nullptr) {
  const bool cd = sec != Second::none;
  const int32_t nt = team();
  nb.ecoup_3a = 0.0;
  if (!chk.cbound) {
    nb.clx = st.dlx / 2.0 - pt.dist_3body_rep;
    nb.cly = st.dly / 2.0 - pt.dist_3body_rep;
    nb.clz = st.dlz / 2.0 - pt.dist_3body_rep;
  }

  const int32_t nat = st.nato;
  const int32_t* nv = st.natvdw.base();
  const int64_t lopt = st.length_optimal;
  const pairs::PerAtom soft(st.rvwalc1, st.nato);
  const double* ec = st.ecor.base();
  const int32_t* ty = st.ntype.base();
  // Rows in space order (their partners stay in cache from one row to the next), and
  // their cut into thread blocks, kept with the lists they were made for.
  PairFrame& f = nb.pair_frame;
  frame(pt, st, ls, cd, f);
  Rows d = rows_of(ls, f, ls.nbvdw.allocated() && nat > 0);
  d.rmin3 = chk.rmin3;
  d.dlims = eopt.dlims;
  split_settings(eopt, d);
  d.kw = pt.const_3body_rep;
  if (sec == Second::screened) screened_settings(*sum, d);
  const int32_t shell = d.shell;
  d.wall[0] = nb.clx;
  d.wall[1] = nb.cly;
  d.wall[2] = nb.clz;
  const int32_t n14 = run.ntor_rep;
  const Counts<int32_t> nl(ls.nlimitv);
  // In the fused pass a repulsion pair costs about twice a Coulomb one (its
  // exponential).
  auto cost = [&](int32_t i) -> int64_t {
    // (and a screened one about twice as much again: its error function).
    const int64_t c2 = sec == Second::screened ? 2 : 1;
    return cd ? 2 * static_cast<int64_t>(nl(1, i)) + c2 * nl(shell, i) : nl(1, i);
  };
  auto len = [&](int32_t i) -> int32_t { return cd ? std::max(nl(1, i), nl(shell, i)) : nl(1, i); };
  const PlanKind kind = sec == Second::screened ? fused_screened_plan : cd ? fused_plan : repulsion_plan;
  // The pairs in clusters where the rows allow it (the second level's columns, a table
  // that is not symmetric in its two types and the lists' wide form stay with the rows).
  bool clustered =
      nb.cluster_kernel && d.lists && d.rep && gr2 == nullptr && !ls.wide_pairs && symmetric_pairs(f);
  if (clustered) {
    cluster_pairs(st, ls, x, 1, cd ? shell : 0, nb.clusters);
    clustered = nb.clusters.usable;
  }
  PairPlan& pl = clustered ? f.plan[kind] : row_plan(ls, st, x, nat, nt, cost, d.lists, f.plan[kind]);
  if (!clustered) d.rep_zero = !any_repulsion(f);
  std::vector<ClusterSums> csums(clustered ? static_cast<size_t>(nt) : 0);
  ClusterTerms ct;
  if (clustered) {
    ct.second = sec == Second::screened ? 2 : cd ? 1 : 0;
    ct.energy = energy;
    ct.par = f.par.data();
    ct.ntc = f.ntc;
    ct.ds = f.dsp.data();
    ct.rmin3 = d.rmin3;
    ct.dlims = d.dlims;
    ct.drsw = d.drsw;
    ct.drsw2 = d.drsw2;
    ct.kw = d.kw;
    for (int32_t c = 0; c < 3; ++c) ct.wall[c] = d.wall[c];
    ct.g1 = d.g1;
    ct.rs = d.rs;
    ct.wsw = d.wsw;
    ct.alpha = d.alpha;
    ct.alpha2 = d.alpha2;
  }
  std::vector<Accum> sums(static_cast<size_t>(pl.nunit));
  UnitDealer dealer, slices;
  DealtLoop pack;
  RegionFailure fail;
  UnitSync sync(pl.nunit, nt);
  Units un{pl, f, dealer, slices, pack, sums.data(), nat, fail, sync};
  ready_units(nt, nat, un);
  const double* rv = soft.b;
  const double* rvw = pt.rvw.base();
  const double* coxp = pt.coxp.base();
  // 1-4 pairs whose repulsion takes the pair-specific parameters, k0..k1 into g: their
  // energy and virial, and the rows they wrote (lo .. hi - 1).
  auto pairs14_of = [&](int64_t k0, int64_t k1, double* g, std::array<double, 2>& e, int64_t& lo, int64_t& hi) {
    double s14 = 0.0, v14 = 0.0;
    for (int64_t k = k0; k <= k1; ++k) {
      const int32_t t = en.mtor_rep(k);
      const int32_t i = st.mtor(1, t), l = st.mtor(4, t);
      lo = std::min<int64_t>(lo, 3 * static_cast<int64_t>(std::min(i, l)) - 3);
      hi = std::max<int64_t>(hi, 3 * static_cast<int64_t>(std::max(i, l)));
      const double c = ec[i] * ec[l];
      const double dd[3] = {x[3 * i - 3] - x[3 * l - 3], x[3 * i - 2] - x[3 * l - 2], x[3 * i - 1] - x[3 * l - 1]};
      const double r2 = dd[0] * dd[0] + dd[1] * dd[1] + dd[2] * dd[2] + rv[i] + rv[l];
      const double r = std::sqrt(r2);
      const int64_t q = 200 * static_cast<int64_t>(ty[i]) + ty[l];
      const double b1 = pt.crtor(1, q);
      const double e1 = pt.crtor(2, q) * c * std::exp(-b1 * r);
      const double e2 = rvw[q] * c * std::exp(-coxp[q] * r);
      s14 += e1 - e2;
      const double gg = (-b1 * e1 + coxp[q] * e2) / r;
      v14 += r2 * gg;
      for (int cc = 0; cc < 3; ++cc) {
        g[3 * i - 3 + cc] += gg * dd[cc];
        g[3 * l - 3 + cc] -= gg * dd[cc];
      }
    }
    e = {s14, v14};
  };
  // The 1-4 pairs of the rows' pass run first, in units cut for the work alone, and go
  // into the team's first column in unit order before the rows' slices add to it: the
  // same bits on any team, one thread included. A plan of one unit on one thread adds
  // them after its rows, straight into its column; the cluster kernel's threads each take a block.
  // Up to about a thousand of them (some tens of microseconds) are added by the
  // calling thread alone, in pair order: a region of their own would cost more.
  constexpr int32_t few14 = 1024;
  const bool first14 = !clustered && !straight(pl) && n14 > 0;
  const bool units14 = first14 && n14 > few14;
  const int32_t nunit14 = units14 ? unit_count(n14, nt, units_per_thread) : 0;
  std::vector<std::array<double, 2>> e14(static_cast<size_t>(std::max(nt, nunit14)), {0.0, 0.0});
  if (first14 && !units14) {
    int64_t lo = lopt, hi = 0;
    pairs14_of(1, n14, gr, e14[0], lo, hi);
  } else if (units14) {
    UnitColumns& units = pass_columns();
    units.shape(nunit14, lopt, nt);
    UnitDealer dealer14(nunit14);
#pragma omp parallel num_threads(nt)
    {
      for (int32_t u = dealer14.take(); u >= 0; u = dealer14.take()) {
        const Run r = even_run(n14, nunit14, u);
        double* g = units.open(u, 0, lopt, gr);
        int64_t lo = lopt, hi = 0;
        pairs14_of(r.i0, r.i1, g, e14[static_cast<size_t>(u)], lo, hi);
        units.close(u, lo, std::max(lo, hi));
      }
      units.add_into(gr, 0, lopt);
    }
  }

#pragma omp parallel num_threads(nt)
  {
    // The wall share is split over the team as it is (a region may be given fewer
    // threads than asked for).
    const int32_t me = omp_get_thread_num(), team_size = omp_get_num_threads();
    double* g = gr + me * lopt;
    auto pairs14 = [&] {
      int64_t k0, k1, lo = lopt, hi = 0;
      thread_block(n14, team_size, me, k0, k1);
      pairs14_of(k0, k1, g, e14[static_cast<size_t>(me)], lo, hi);
    };
    if (clustered) {
      // The cluster kernel's shares are fixed: the work beside it runs first.
      if (beside) beside->join();
      pairs14();
      cluster_rows(ct, st, x, rv, f.tmap.data(), nb.clusters, g, csums[static_cast<size_t>(me)]);
    } else {
    const Rows dt = team_pack(st, x, rv, d, pl, f, pack);
    with_atom_rows(ls, [&](auto form) {
      using F = decltype(form);
      if (sec == Second::screened)
        team_rows<Second::screened, true, false, F>(dt, nl, len, un, gr, lopt, nullptr, beside);
      else if (cd && gr2)
        team_rows<Second::split, true, true, F>(dt, nl, len, un, gr, lopt, gr2);
      else if (cd && energy)
        team_rows<Second::split, true, false, F>(dt, nl, len, un, gr, lopt);
      else if (cd)
        team_rows<Second::split, false, false, F>(dt, nl, len, un, gr, lopt);
      else
        team_rows<Second::none, true, false, F>(dt, nl, len, un, gr, lopt);
    });
    }
    // One thread on a plan of one unit: its 1-4 pairs after its rows.
    if (!clustered && straight(pl)) pairs14();
    // Where there are walls, the net wall force once every unit's (or thread's) share
    // is in and every sum on the first column made, each thread summing the shares in
    // order; every centre takes back its share. Without walls the region's end is the
    // pass's only barrier.
    if (!chk.cbound) {
#pragma omp barrier
      double gtot[3] = {0.0, 0.0, 0.0};
      bool ctest_bound = false;
      auto wall_sum = [&](const auto& all) {
        for (const auto& t : all) {
          gtot[0] += t.gx;
          gtot[1] += t.gy;
          gtot[2] += t.gz;
          ctest_bound = ctest_bound || t.wall;
        }
      };
      if (clustered)
        wall_sum(csums);
      else
        wall_sum(sums);
      if (ctest_bound) {
        int64_t c0, c1;
        thread_block(dom.dom_natc, team_size, me, c0, c1);
        const double s[3] = {nb.cntot * gtot[0], nb.cntot * gtot[1], nb.cntot * gtot[2]};
        // One addition per centre, into the team's first column (see the slices).
        for (int64_t n = c0; n <= c1; ++n) {
          double* gi = gr + 3 * nv[n] - 3;
          gi[0] += s[0];
          gi[1] += s[1];
          gi[2] += s[2];
        }
      }
    }
  }
  raise_units(fail, pl, f);
  // Unit sums in unit order, then the 1-4 sums in unit (or thread) order: the result
  // does not depend on timing.
  double e_rows = 0.0, v_rows = 0.0, e_14 = 0.0, v_14 = 0.0;
  auto row_sums = [&](const auto& all) {
    for (const auto& t : all) {
      e_rows += t.e;
      v_rows += t.vir;
      eqc += t.eq;
      ephob += t.ed;
      vcd += t.vcd;
    }
  };
  if (clustered)
    row_sums(csums);
  else
    row_sums(sums);
  for (const auto& t : e14) {
    e_14 += t[0];
    v_14 += t[1];
  }
  er += e_rows + e_14;
  vrep += v_rows + v_14;

  if (copt.constrain_coordination) coordination(copt, pt, st, ls, en, x, gr, vrep);
  const double e3 = three_body(pt, st, ls, nb, x, gr, gr1, vrep);
  en.ecou_rep = e3 + nb.ecoup_3a;
  ecoup += en.ecou_rep;
}

}  // namespace

void erepd(const EnergyOptions& eopt, const ConstraintOptions& copt, const RunState& run, const PairTables& pt,
           const StructureState& st, const CheckedSettings& chk, const ListState& ls, const GlobalVars& dom,
           EnergyState& en, NonbondedState& nb, const double* x, double& er, double& ecoup, double& virt,
           double* gr, Array<double>& gr1) {
  if (eopt.cffm_classic) return;
  double eqc = 0.0, ephob = 0.0, vcd = 0.0;
  pass(eopt, copt, run, pt, st, chk, ls, dom, en, nb, x, Second::none, nullptr, true, er, ecoup, virt, eqc, ephob,
       vcd, gr, gr1);
}

void erep_vdwc(const EnergyOptions& eopt, const ConstraintOptions& copt, const RunState& run, const PairTables& pt,
               const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
               const GlobalVars& dom, EnergyState& en, NonbondedState& nb, const double* x, bool energy, double& er,
               double& ecoup, double& vrep, double& eqc, double& ephob, double& vcd, double* gr, Array<double>& gr1,
               double* gr2) {
  if (!fused_rows(eopt, st, ls, dom)) {
    // The separate passes: the classic form, or lists over another set of atoms.
    quendar_assert(!gr2, "The Coulomb + dispersion of a second level needs the fused pass.", __FILE__, __LINE__);
    enevdwc(eopt, pt, st, top, ls, dom, nb, x, eqc, ephob, vcd, gr);
    erepd(eopt, copt, run, pt, st, chk, ls, dom, en, nb, x, er, ecoup, vrep, gr, gr1);
    return;
  }
  pass(eopt, copt, run, pt, st, chk, ls, dom, en, nb, x, Second::split, nullptr, energy || gr2 != nullptr, er, ecoup, vrep, eqc,
       ephob, vcd, gr, gr1, gr2);
}

bool fused_rows(const EnergyOptions& eopt, const StructureState& st, const ListState& ls, const GlobalVars& dom) {
  return !eopt.cffm_classic && dom.dom_nato == st.nato && ls.nbvdw.allocated() && st.nato > 0;
}

void erep_screened(const RepulsionTerm& rt, const ScreenedSum& sum, const PairTables& pt, const StructureState& st,
                   const ListState& ls, NonbondedState& nb, const double* x, double& eqc, double& ephob,
                   double& virt, double* gr, GatedPhases* beside) {
  if (!fused_rows(rt.eopt, st, ls, rt.dom)) {
    // The separate passes, as erep_vdwc takes them.
    if (beside) join_on_team(*beside, team());
    screened_coulomb_rows(sum, pt, st, ls, nb, x, eqc, ephob, virt, gr);
    erepd(rt.eopt, rt.copt, rt.run, pt, st, rt.chk, ls, rt.dom, rt.en, nb, x, rt.er, rt.ecoup, rt.vrep, gr, rt.gr1);
    return;
  }
  pass(rt.eopt, rt.copt, rt.run, pt, st, rt.chk, ls, rt.dom, rt.en, nb, x, Second::screened, &sum, true, rt.er,
       rt.ecoup, rt.vrep, eqc, ephob, virt, gr, rt.gr1, nullptr, beside);
}

namespace {

// The Coulomb + dispersion S alone over the first nrow rows (the repulsion shell taken
// as empty) in the units of plan `kind`, the term's settings put into the rows by
// set; the unit sums added in unit order, so that the result does not depend on
// timing.
template <Second S, class Set>
void coulomb_rows(const PairTables& pt, const StructureState& st, const ListState& ls, NonbondedState& nb,
                  const double* x, int32_t nrow, PlanKind kind, Set set, double& eqc, double& ephob, double& virt,
                  double* gr) {
  if (nrow <= 0 || !ls.nbvdw.allocated()) return;
  const int32_t nt = team();
  const int64_t lopt = st.length_optimal;
  const pairs::PerAtom soft(st.rvwalc1, st.nato);
  PairFrame& f = nb.pair_frame;
  frame(pt, st, ls, true, f);
  Rows d = rows_of(ls, f, true);
  d.rep = false;
  set(d);
  const Counts<int32_t> nl(ls.nlimitv);
  const int32_t shell = d.shell;
  auto pairs = [&](int32_t i) -> int32_t { return nl(shell, i); };
  PairPlan& pl = row_plan(ls, st, x, nrow, nt, pairs, true, f.plan[kind]);
  std::vector<Accum> sums(static_cast<size_t>(pl.nunit));
  UnitDealer dealer, slices;
  DealtLoop pack;
  RegionFailure fail;
  UnitSync sync(pl.nunit, nt);
  Units un{pl, f, dealer, slices, pack, sums.data(), st.nato, fail, sync};
  ready_units(nt, st.nato, un);
#pragma omp parallel num_threads(nt)
  {
    const Rows dt = team_pack(st, x, soft.b, d, pl, f, pack);
    with_atom_rows(ls, [&](auto form) { team_rows<S, true, false, decltype(form)>(dt, nl, pairs, un, gr, lopt); });
  }
  raise_units(fail, pl, f);
  for (const Accum& t : sums) {
    eqc += t.eq;
    ephob += t.ed;
    virt += t.vcd;
  }
}

}  // namespace

void coulomb_dispersion_rows(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                             const ListState& ls, const GlobalVars& dom, NonbondedState& nb, const double* x,
                             double& eqc, double& ephob, double& virt, double* gr) {
  coulomb_rows<Second::split>(pt, st, ls, nb, x, dom.dom_nato, short_plan, [&](Rows& d) { split_settings(eopt, d); },
                              eqc, ephob, virt, gr);
}

void screened_coulomb_rows(const ScreenedSum& sum, const PairTables& pt, const StructureState& st,
                           const ListState& ls, NonbondedState& nb, const double* x, double& eqc, double& ephob,
                           double& virt, double* gr) {
  coulomb_rows<Second::screened>(pt, st, ls, nb, x, st.nato, screened_plan, [&](Rows& d) { screened_settings(sum, d); },
                                 eqc, ephob, virt, gr);
}

void coordination(const ConstraintOptions& copt, const PairTables& pt, const StructureState& st,
                  const ListState& ls, EnergyState& en, const double* x, double* gr, double& virt) {
  const int32_t a = copt.n_atom_coordination;
  const double r0 = copt.r0_coordination, sig = copt.sigma_coordination;
  const double dw = 1.0 / (pt.rpol3 - r0);
  // Neighbours of a in both directions: its own first-shell entries, and the entries
  // of other atoms whose partner is a (each pair is stored under one atom only).
  struct Nb {
    int32_t j;
    double d[3];
  };
  std::vector<Nb> nbr;
  if (ls.nbvdw.allocated()) {
    const Counts<int32_t> nl(ls.nlimitv);
    const int64_t* ni = ls.nlimitv_index.base();
    const int32_t* lb = ls.nbvdw.base();
    const double* ds = ls.dsymp.v.data();
    const int32_t* nv = st.natvdw.base();
    const RowForm rows(ls);
    for (int32_t k = 1; k <= st.nato; ++k) {
      const int32_t i = nv[k];
      const int32_t* e = lb + ni[i];
      for (int32_t m = 0; m < nl(1, i); ++m) {
        const int32_t j = rows.partner(e, m), s = rows.image(e, m);
        if (i == a) {
          nbr.push_back({j, {x[3 * a - 3] - (x[3 * j - 3] + ds[s]),
                             x[3 * a - 2] - (x[3 * j - 2] + ds[s + 1]),
                             x[3 * a - 1] - (x[3 * j - 1] + ds[s + 2])}});
        } else if (j == a) {
          nbr.push_back({i, {(x[3 * a - 3] + ds[s]) - x[3 * i - 3],
                             (x[3 * a - 2] + ds[s + 1]) - x[3 * i - 2],
                             (x[3 * a - 1] + ds[s + 2]) - x[3 * i - 1]}});
        }
      }
    }
  }
  auto weight = [&](const Nb& b, double& r, double& ex, double& sw, double& dsw) {
    r = std::sqrt(b.d[0] * b.d[0] + b.d[1] * b.d[1] + b.d[2] * b.d[2]);
    const double u = r - r0;
    ex = std::exp(-sig * u * u);
    sw = smooth5_clamped(u * dw);
    dsw = dsmooth5_clamped(u * dw);
    return u;
  };
  double cn = 0.0;
  for (const Nb& b : nbr) {
    if (st.ntype(b.j) != copt.ntype_coordination) continue;
    double r, ex, sw, dsw;
    weight(b, r, ex, sw, dsw);
    cn += ex * sw;
  }
  const double delta = cn - copt.dn_coordination;
  en.efix += copt.k_coordination * delta * delta;
  double ga[3] = {0.0, 0.0, 0.0};
  for (const Nb& b : nbr) {
    if (st.ntype(b.j) != copt.ntype_coordination) continue;
    double r, ex, sw, dsw;
    const double u = weight(b, r, ex, sw, dsw);
    const double gj =
        2.0 * copt.k_coordination * delta * ex * (-2.0 * sig * u * sw + dsw * dw) / r;
    for (int c = 0; c < 3; ++c) {
      gr[3 * b.j - 3 + c] -= gj * b.d[c];
      ga[c] += gj * b.d[c];
    }
    virt += r * r * gj;
  }
  for (int c = 0; c < 3; ++c) gr[3 * a - 3 + c] += ga[c];
}

double three_body(const PairTables& pt, const StructureState& st, const ListState& ls,
                  const NonbondedState& nb, const double* x, double* gr, Array<double>& gr1,
                  double& virt) {
  if (!pt.ncenter_atom_pp.allocated() || !ls.nbvmet.allocated()) return 0.0;
  const int32_t nc = pt.ncenter_atom_pp(0);
  if (nc <= 0) return 0.0;
  double* g1 = gr1.base() + 1;
  const double* ds = ls.dsymp.v.data();
  const Counts<int64_t> nm(ls.nbmet);
  const double rpp = pt.rmin_3body_pp, dlw = nb.dlim_wat;
  struct Partner {
    int32_t j;
    double d[3], r2, s, ds;  // separation, |d|^2, switch, (dS/dr)/r
  };
  std::vector<Partner> part;
  const pairs::PerAtom soft2(st.rvwalc2, st.natc);
  double e3 = 0.0;
  for (int32_t c = 1; c <= nc; ++c) {
    const int32_t i = pt.ncenter_atom_pp(c);
    const int32_t ti = st.ntype(i);
    const double rm = pt.rmet(ti);
    double rin = pt.rmin_3body_ap;
    if (rm < rin || std::isnan(rin)) rin = rm;
    const double w = rm - rin;
    const double lam = (w < DBL_EPSILON || std::isnan(w)) ? 4503599627370496.0 : 1.0 / w;
    // Strength of the centre; each pair of partners adds their own weights.
    const double p0 = st.ecor(i) * pt.erepmet(1, ti);
    const int64_t n = nm(1, i);
    const int64_t first = ls.nbmet_index(i);
    part.clear();
    for (int64_t k = 0; k < n; ++k) {
      const int32_t j = ls.nbvmet(first + 2 * k), o = ls.nbvmet(first + 2 * k + 1);
      Partner q;
      q.j = j;
      for (int cc = 0; cc < 3; ++cc) q.d[cc] = x[3 * i - 3 + cc] - (x[3 * j - 3 + cc] + ds[o + cc]);
      q.r2 = q.d[0] * q.d[0] + q.d[1] * q.d[1] + q.d[2] * q.d[2];
      const double r = std::sqrt(q.r2 + soft2.b[i]);
      const double t = (r - rin) * lam;
      q.s = smooth5_clamped(t);
      q.ds = dsmooth5_clamped(t) * lam / r;
      part.push_back(q);
    }
    double gc[3] = {0.0, 0.0, 0.0}, ec = 0.0;
    for (size_t k1 = 0; k1 < part.size(); ++k1)
      for (size_t k2 = k1 + 1; k2 < part.size(); ++k2) {
        const Partner& a = part[k1];
        const Partner& b = part[k2];
        const double e[3] = {b.d[0] - a.d[0], b.d[1] - a.d[1], b.d[2] - a.d[2]};
        const double r12s = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        const double r12 = std::sqrt(r12s);
        const double u = (r12 - rpp) * dlw;
        const double tt = smooth5_clamped(u), dt = dsmooth5_clamped(u);
        const double pp = p0 * st.ecor(a.j) * st.ecor(b.j);
        // A partner outside its switch, or a pair beyond rmax_3body_pp, adds nothing.
        if (a.s == 0.0 || b.s == 0.0 || (tt == 0.0 && dt == 0.0)) continue;
        ec += pp * a.s * b.s * tt / r12;
        const double g1f = pp * b.s * tt / r12 * a.ds;
        const double g2f = pp * a.s * tt / r12 * b.ds;
        const double g12 = pp * a.s * b.s * (dt * dlw - tt / r12) / r12s;
        for (int cc = 0; cc < 3; ++cc) {
          gc[cc] += g1f * a.d[cc] + g2f * b.d[cc];
          g1[3 * a.j - 3 + cc] += -g1f * a.d[cc] + g12 * e[cc];
          g1[3 * b.j - 3 + cc] -= g2f * b.d[cc] + g12 * e[cc];
        }
        virt += a.r2 * g1f + b.r2 * g2f + r12s * g12;
      }
    for (int cc = 0; cc < 3; ++cc) gr[3 * i - 3 + cc] += gc[cc];
    e3 += ec;
  }
  return e3;
}

}  // namespace quendar
