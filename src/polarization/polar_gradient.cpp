#include "polarization/polar_gradient.hpp"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>
#include <vector>

#include "base/errors.hpp"
#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/timers.hpp"
#include "base/transpose.hpp"
#include "base/vec8.hpp"
#include "base/vector_math.hpp"
#include "base/work_units.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/field_rows.hpp"
#include "polarization/pp_gradient.hpp"
#include "polarization/langevin.hpp"
#include "state/constants.hpp"

namespace quendar {

PolarView::PolarView(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
                     const Topology& top_, const CheckedSettings& chk, const ListState& ls)
    : ds(ls.dsymp.v.data()),
      rvwalc1(st.rvwalc1.base()),
      adamp(ff.adamp.base()),
      ntype(st.ntype.base()),
      agroup(st.agroup.base()),
      xe_full(st.xe_full.base()),
      ye_full(st.ye_full.base()),
      ze_full(st.ze_full.base()),
      qe_full(st.qe_full.base()),
      rmind(chk.rmind),
      dlims(eopt.dlims),
      nagroua(ff.nagroua),
      maxdom(st.maxdom),
      nlimita(&ls.nlimita),
      nlimita_index(&ls.nlimita_index),
      nlimite(&ls.nlimite),
      nlimite_index(&ls.nlimite_index),
      nbalpha(dipole_rows(ls).allocated() ? dipole_rows(ls).base() : nullptr),
      nbvdwe(field_rows(ls).allocated() ? field_rows(ls).base() : nullptr),
      wide(ls.wide_pairs),
      pt(ff),
      top(top_),
      chk(chk) {}

namespace {

constexpr double C = constants::coulomb;

// Separation from the partner's image to the current site.
inline void sep(const PolarView& v, const double* x, int32_t j, int32_t o, double d[3]) {
  d[0] = local.x11 - (x[3 * j - 3] + v.ds[o]);
  d[1] = local.x12 - (x[3 * j - 2] + v.ds[o + 1]);
  d[2] = local.x13 - (x[3 * j - 1] + v.ds[o + 2]);
}

// Adds g to the site, -g to partner j, d·g to the virial.
inline void add_pair(const double d[3], const double g[3], int32_t j, double* gr, double& virt) {
  local.g1 += g[0];
  local.g2 += g[1];
  local.g3 += g[2];
  virt += d[0] * g[0] + d[1] * g[1] + d[2] * g[2];
  gr[3 * j - 3] -= g[0];
  gr[3 * j - 2] -= g[1];
  gr[3 * j - 1] -= g[2];
}

inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Polarizable in the energy: α above 1e-4 compared in single precision.
inline bool polarizable(double alpha) { return alpha > static_cast<double>(1e-4f); }

// The weights of the two ends of charge-field entry w with partner j: the owner's
// side bit, and the partner's side bit where the partner's site counts in the energy
// (a site left out of the energy adds no gradient either).
struct Ends {
  double own, part;
};
inline Ends ends(const PolarView& v, int32_t w, int32_t j) {
  return {static_cast<double>(field_owner_side(w)),
          field_partner_side(w) != 0 && polarizable(v.agroup[j]) ? 1.0 : 0.0};
}

// The partner's dipole where its side counts, else none: the dipoles of particles
// that are no sites are never read.
constexpr double no_dipole[3] = {0.0, 0.0, 0.0};
inline const double* partner_dipole(const Ends& f, const double* pm1, int32_t j) {
  return f.part != 0.0 ? pm1 + 3 * j - 3 : no_dipole;
}

// Both ends of a charge-dipole pair whose radial factor is the same from either end:
// -p_i·E(q_j, d) - p_j·E(q_i, -d) = -(q_j p_i - q_i p_j)·E(1, d), so one source
// P = q_j p_i - q_i p_j (weighted by the ends) stands for the pair.
inline void pair_source(const Ends& f, double qj, const double pi[3], double qi, const double* pm1, int32_t j,
                        double P[3]) {
  const double* pj = partner_dipole(f, pm1, j);
  const double wi = f.own * qj, wj = f.part * qi;
  for (int c = 0; c < 3; ++c) P[c] = wi * pi[c] - wj * pj[c];
}

// The pair gradients below on scalars, so that the loops over all partners of a site
// vectorise; the array forms call them.
struct G3 {
  double x, y, z;
};

// Gradient of C(p_i·p_j/r³ - 3ab/r⁵) with respect to d, without switch.
inline G3 dd_grad3(double d0, double d1, double d2, double pi0, double pi1, double pi2, double pj0,
                   double pj1, double pj2, double y) {
  const double a = pi0 * d0 + pi1 * d1 + pi2 * d2, b = pj0 * d0 + pj1 * d1 + pj2 * d2,
               c = pi0 * pj0 + pi1 * pj1 + pi2 * pj2;
  const double y2 = y * y, y5 = y2 * y2 * y;
  const double f = -3.0 * C * y5, h = c - 5.0 * a * b * y2;
  return {f * (b * pi0 + a * pj0 + h * d0), f * (b * pi1 + a * pj1 + h * d1),
          f * (b * pi2 + a * pj2 + h * d2)};
}
inline void dd_grad(const double d[3], const double pi[3], const double pj[3], double y, double g[3]) {
  const G3 r = dd_grad3(d[0], d[1], d[2], pi[0], pi[1], pi[2], pj[0], pj[1], pj[2], y);
  g[0] = r.x;
  g[1] = r.y;
  g[2] = r.z;
}

// Gradient of -C q (p·d)/r³ with the capped factor below r² = 0.1 Å².
inline G3 qd_grad_capped3(double d0, double d1, double d2, double r2, double q, double pi0, double pi1,
                          double pi2) {
  // Both forms, then a select: branch-free for the vector loops.
  const double y = frsqrt(r2), yy = y * y, yyy = yy * y;
  const bool cap = r2 < 0.1;
  const double y2 = cap ? 9.999999999999996 : yy;
  const double y3 = cap ? 31.622776601683775 : yyy;
  const double A = C * q * y3, a = pi0 * d0 + pi1 * d1 + pi2 * d2;
  const double B = 3.0 * A * a * y2;
  return {-A * pi0 + B * d0, -A * pi1 + B * d1, -A * pi2 + B * d2};
}
inline void qd_grad_capped(const double d[3], double r2, double q, double g[3]) {
  const G3 r = qd_grad_capped3(d[0], d[1], d[2], r2, q, local.p11, local.p12, local.p13);
  g[0] = r.x;
  g[1] = r.y;
  g[2] = r.z;
}

// The row loops run over whole vectors of row_lanes pairs, the padding lanes masked
// off (with rows of some hundred pairs the scalar remainders took a quarter of the
// pair time). Their data are all of 64 bits, so that they vectorise at that width
// rather than at the width of 32-bit words, which doubles the registers every pair
// value takes and spills them.

// A chunk of a row gathered for the loops into columns, padded to whole vectors with
// copies of its last entry: per entry the separation from the partner's image and the
// squared distance with the soft-core terms, the partner's dipole (as the row's terms
// read it) and charge, the weights of the pair's two ends (charge-field rows), its
// damping exponents and exponentials (damped entries) and screening functions
// (screened rows); and the pair gradients, kept per pair by the vector loops and taken
// off the partners after them (a partner can appear twice in a row, in two images, so
// the scatter stays a plain loop). The screening functions and the damping
// exponentials are formed in loops of their own: their long chains of dependent
// operations (the polynomial of erfc, the library's vector exp) then overlap from
// pair to pair, and the pair loops call no function that would make them spill their
// registers. One per thread.
struct RowScratch {
  std::vector<double> buf;
  double *dx = nullptr, *dy = nullptr, *dz = nullptr, *r2 = nullptr, *px = nullptr, *py = nullptr, *pz = nullptr;
  double *qj = nullptr, *own = nullptr, *part = nullptr, *ao = nullptr, *ap = nullptr;
  double *ex = nullptr, *ec = nullptr, *eo = nullptr, *ep = nullptr;
  double *gx = nullptr, *gy = nullptr, *gz = nullptr;
  void size(int32_t m) {
    const size_t u = static_cast<size_t>(m);
    if (buf.size() < 19 * u) buf.resize(19 * u);
    double* b = buf.data();
    for (double** a : {&dx, &dy, &dz, &r2, &px, &py, &pz, &qj, &own, &part, &ao, &ap, &ex, &ec, &eo, &ep, &gx, &gy,
                       &gz}) {
      *a = b;
      b += u;
    }
  }
};
thread_local RowScratch row_scratch;

// Takes the pair gradients of the first n entries of a row (layout Rows) off the
// partners.
template <class Rows>
void scatter_row(const RowScratch& rs, const int32_t* e, int32_t n, double* gr) {
  for (int32_t k = 0; k < n; ++k) {
    double* gj = gr + 3 * Rows::partner(e, k) - 3;
    gj[0] -= rs.gx[k];
    gj[1] -= rs.gy[k];
    gj[2] -= rs.gz[k];
  }
}

// The site's sums of a row: its gradient and the virial.
void add_site(double g1, double g2, double g3, double vs, double& virt) {
  local.g1 += g1;
  local.g2 += g2;
  local.g3 += g3;
  virt += vs;
}

// The terms a row loop adds per pair.
enum : unsigned {
  damped_charge = 1,    // the damping of the charge field taken back, both ends
  damped_dipole = 2,    // the damped dipole-dipole terms
  screened_charge = 4,  // Ewald real-space charge-dipole terms, both ends
  screened_dipole = 8,  // Ewald real-space dipole-dipole terms
};

// One row of site ni for the loops: its first nq entries with the damped
// charge-dipole terms, its first nd with the damped dipole-dipole terms, its first ns
// with the screened ones; the site's charge qi; the partners' records ps or, without
// them, the soft-core terms rv, charges qe, coordinates x and dipoles pm1.
struct Row {
  int32_t ni, nq, nd, ns;
  double qi;
  const double* rv;
  const double* qe;
  const double* x;
  const double* pm1;
  const ScreenedPartners* ps = nullptr;
};

// The site's sums of a row's loops.
struct RowSums {
  double g1 = 0.0, g2 = 0.0, g3 = 0.0, vs = 0.0;
};

// The weights of the first m entries of row e (layout Rows), padded to whole vectors:
// the ends of a charge-field entry (the owner's side bit, the partner's where its site
// counts in the energy; with the partners' records their gather sets them) and the
// damping exponents of the first md entries, of the field at the site from the
// partner, adamp(ti, tj), and of that at the partner from the site, adamp(tj, ti).
template <class Rows, unsigned terms>
void entry_weights(const PolarView& v, const Row& row, const int32_t* e, int32_t m, int32_t md, RowScratch& rs) {
  constexpr bool charges = terms & (damped_charge | screened_charge);
  constexpr bool damped = terms & (damped_charge | damped_dipole);
  const int32_t mv = whole_lanes(m);
  const int32_t ti = v.ntype[row.ni];
  const double* adamp_i = v.adamp + max_types * ti;
  if constexpr (charges) {
    if (!row.ps) {
      double *own = rs.own, *part = rs.part;
      const double* agroup = v.agroup;
#pragma omp simd
      for (int32_t k = 0; k < m; ++k) {
        const int32_t w = Rows::flags(e, k);
        own[k] = static_cast<double>(field_owner_side(w));
        part[k] = field_partner_side(w) != 0 && polarizable(agroup[Rows::partner(e, k)]) ? 1.0 : 0.0;
      }
      for (int32_t k = m; k < mv; ++k) own[k] = own[m - 1], part[k] = part[m - 1];
    }
  }
  if constexpr (damped) {
    double *ao = rs.ao, *ap = rs.ap;
    const int32_t* ntype = v.ntype;
    const double* adamp = v.adamp;
    const int32_t n = std::min(m, md);
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) {
      const int32_t tj = ntype[Rows::partner(e, k)];
      ao[k] = adamp_i[tj];
      ap[k] = adamp[max_types * tj + ti];
    }
    for (int32_t k = n; k < md; ++k) ao[k] = ao[m - 1], ap[k] = ap[m - 1];
  }
}

// Entry k of a gathered row from the partner's data: the separation from the
// partner's image (shift sh) to the site, the squared distance with the soft-core
// terms, the partner's dipole and charge.
inline void put_entry(RowScratch& rs, int32_t k, double xi, double yi, double zi, double rvi, const double* sh,
                      double x, double y, double z, double rv, double px, double py, double pz, double q) {
  const double d0 = xi - (x + sh[0]), d1 = yi - (y + sh[1]), d2 = zi - (z + sh[2]);
  rs.dx[k] = d0;
  rs.dy[k] = d1;
  rs.dz[k] = d2;
  rs.r2[k] = d0 * d0 + d1 * d1 + d2 * d2 + rvi + rv;
  rs.px[k] = px;
  rs.py[k] = py;
  rs.pz[k] = pz;
  rs.qj[k] = q;
}

// The partners of the first m entries of row e (layout Rows) of site row.ni from the
// level's arrays, padded to whole vectors. The partner's dipole: as it is for the
// dipole-dipole terms (the partners of a dipole row are sites), else where its side
// counts (the dipoles of particles that are no sites are never read).
template <class Rows, unsigned terms>
void gather_arrays(const PolarView& v, const Row& row, const int32_t* e, int32_t m, RowScratch& rs) {
  constexpr bool charges = terms & (damped_charge | screened_charge);
  constexpr bool dipoles = terms & (damped_dipole | screened_dipole);
  const int32_t mv = whole_lanes(m);
  const double *x = row.x, *ds = v.ds, *rv = row.rv, *pm1 = row.pm1, *qe = row.qe;
  const double xi = local.x11, yi = local.x12, zi = local.x13, rvi = rv[row.ni];
  for (int32_t k = 0; k < mv; ++k) {
    const int32_t* ek = e + Rows::words * std::min(k, m - 1);
    const int32_t j = Rows::partner(ek, 0);
    const bool read = dipoles || rs.part[k] != 0.0;
    put_entry(rs, k, xi, yi, zi, rvi, ds + Rows::image(ek, 0), x[3 * j - 3], x[3 * j - 2], x[3 * j - 1], rv[j],
              read ? pm1[3 * j - 3] : 0.0, read ? pm1[3 * j - 2] : 0.0, read ? pm1[3 * j - 1] : 0.0,
              charges ? qe[j] : 0.0);
  }
}

// The partners of the first m entries of atom row e (the lists' form Rows) of site
// row.ni from their records, padded to whole vectors: with AVX2 four entries at a
// time, their records and shifts read as vectors and transposed into the columns, the
// same operations in the same order as put_entry. Without the dipole-dipole terms the
// partners' dipoles are kept where their side counts.
template <class Rows, unsigned terms>
void gather_records(const ScreenedPartners& ps, int32_t ni, const int32_t* e, int32_t m, RowScratch& rs) {
  constexpr bool charges = terms & (damped_charge | screened_charge);
  constexpr bool dipoles = terms & (damped_dipole | screened_dipole);
  const int32_t mv = whole_lanes(m);
  const PartnerSite* site = ps.site.data();
  const uint8_t* counts = ps.counts.data();
  const double* ds = ps.ds.data();
  const double xi = local.x11, yi = local.x12, zi = local.x13, rvi = site[ni].rv;
  // The columns in locals: the vector stores may alias anything, and the columns would
  // be read from the thread's scratch record again at every entry.
  double *own = rs.own, *part = rs.part, *qx = rs.px, *qy = rs.py, *qz = rs.pz;
  int32_t k = 0;
#ifdef __AVX2__
  double *dx = rs.dx, *dy = rs.dy, *dz = rs.dz, *r2 = rs.r2, *qj = rs.qj;
  const __m256d vxi = _mm256_set1_pd(xi), vyi = _mm256_set1_pd(yi), vzi = _mm256_set1_pd(zi);
  const __m256d vrvi = _mm256_set1_pd(rvi);
  const __m128i one = _mm_set1_epi32(1);
  for (; k + 4 <= mv; k += 4) {
    // The partners j and flags w of the four entries.
    alignas(16) int32_t j[4], w[4];
    if (k + 4 <= m) {
      __m128i jv, wv;
      four_entries<Rows>(entry_at<Rows>(e, k), jv, wv);
      _mm_store_si128(reinterpret_cast<__m128i*>(j), jv);
      _mm_store_si128(reinterpret_cast<__m128i*>(w), wv);
    } else {
      for (int32_t c = 0; c < 4; ++c) {
        j[c] = Rows::partner(e, std::min(k + c, m - 1));
        w[c] = Rows::flags(e, std::min(k + c, m - 1));
      }
    }
    if constexpr (charges) {
      // The side bits as 0 or 1 in four lanes, the partner's also 0 where its site does
      // not count: the same 0.0 and 1.0 as one entry at a time, without a branch.
      const __m128i wv = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
      const __m128i counted =
          _mm_min_epu32(_mm_setr_epi32(counts[j[0]], counts[j[1]], counts[j[2]], counts[j[3]]), one);
      _mm256_storeu_pd(own + k, _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(wv, pair_partner_bits), one)));
      _mm256_storeu_pd(
          part + k,
          _mm256_cvtepi32_pd(_mm_and_si128(_mm_and_si128(_mm_srli_epi32(wv, pair_partner_bits + 1), one), counted)));
    }
    const PartnerSite* s0 = site + j[0];
    const PartnerSite* s1 = site + j[1];
    const PartnerSite* s2 = site + j[2];
    const PartnerSite* s3 = site + j[3];
    __m256d x, y, z, rv, px, py, pz, q, sx, sy, sz, unused;
    transpose4(_mm256_load_pd(&s0->x), _mm256_load_pd(&s1->x), _mm256_load_pd(&s2->x), _mm256_load_pd(&s3->x),
               x, y, z, rv);
    transpose4(_mm256_load_pd(&s0->px), _mm256_load_pd(&s1->px), _mm256_load_pd(&s2->px),
               _mm256_load_pd(&s3->px), px, py, pz, q);
    transpose4(_mm256_loadu_pd(ds + pair_image(w[0])), _mm256_loadu_pd(ds + pair_image(w[1])),
               _mm256_loadu_pd(ds + pair_image(w[2])), _mm256_loadu_pd(ds + pair_image(w[3])), sx, sy, sz, unused);
    const __m256d d0 = _mm256_sub_pd(vxi, _mm256_add_pd(x, sx)), d1 = _mm256_sub_pd(vyi, _mm256_add_pd(y, sy)),
                  d2 = _mm256_sub_pd(vzi, _mm256_add_pd(z, sz));
    const __m256d s =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, d0), _mm256_mul_pd(d1, d1)), _mm256_mul_pd(d2, d2));
    _mm256_storeu_pd(dx + k, d0);
    _mm256_storeu_pd(dy + k, d1);
    _mm256_storeu_pd(dz + k, d2);
    _mm256_storeu_pd(r2 + k, _mm256_add_pd(_mm256_add_pd(s, vrvi), rv));
    _mm256_storeu_pd(qx + k, px);
    _mm256_storeu_pd(qy + k, py);
    _mm256_storeu_pd(qz + k, pz);
    _mm256_storeu_pd(qj + k, q);
  }
#endif
  for (; k < mv; ++k) {
    const int32_t w = Rows::flags(e, std::min(k, m - 1)), j = Rows::partner(e, std::min(k, m - 1));
    const PartnerSite& sj = site[j];
    if constexpr (charges) {
      own[k] = static_cast<double>(field_owner_side(w));
      part[k] = field_partner_side(w) != 0 && counts[j] != 0 ? 1.0 : 0.0;
    }
    put_entry(rs, k, xi, yi, zi, rvi, ds + pair_image(w), sj.x, sj.y, sj.z, sj.rv, sj.px, sj.py, sj.pz, sj.q);
  }
  if constexpr (!dipoles) {
#pragma omp simd
    for (int32_t c = 0; c < mv; ++c) {
      qx[c] = part[c] != 0.0 ? qx[c] : 0.0;
      qy[c] = part[c] != 0.0 ? qy[c] : 0.0;
      qz[c] = part[c] != 0.0 ? qz[c] : 0.0;
    }
  }
}

// The first m entries of row e (layout Rows) of site row.ni gathered into the
// scratch, padded to whole vectors; the damping exponents of its first md.
template <class Rows, unsigned terms>
void gather_row(const PolarView& v, const Row& row, const int32_t* e, int32_t m, int32_t md, RowScratch& rs) {
  entry_weights<Rows, terms>(v, row, e, m, md, rs);
  if constexpr (!std::is_same_v<Rows, WordPairs>) {
    if (row.ps) {
      gather_records<Rows, terms>(*row.ps, row.ni, e, m, rs);
      return;
    }
  }
  gather_arrays<Rows, terms>(v, row, e, m, rs);
}

// The pairs k0..k1-1 of a gathered row, whole vectors: each pair's terms in one pass
// over its columns, the damped ones sharing exp(-a r³) and the damping switch; each
// term kept to its own count of the row. The pair gradients go to the scratch, the
// site's sums to s.
template <unsigned terms>
void row_loop(const PolarView& v, const EwaldScreen* es, const Row& row, int64_t k0, int64_t k1, RowScratch& rs,
              RowSums& s) {
  constexpr bool dq = terms & damped_charge, dd = terms & damped_dipole;
  constexpr bool sq = terms & screened_charge, sd = terms & screened_dipole;
  constexpr bool charges = dq || sq, dipoles = dd || sd, damped = dq || dd, screened = sq || sd;
  const int64_t nq = row.nq, nd = row.nd, ns = row.ns;
  const double *dxv = rs.dx, *dyv = rs.dy, *dzv = rs.dz, *r2v = rs.r2, *pxv = rs.px, *pyv = rs.py, *pzv = rs.pz;
  const double *qjv = rs.qj, *ownv = rs.own, *partv = rs.part, *aov = rs.ao, *apv = rs.ap;
  const double pi0 = local.p11, pi1 = local.p12, pi2 = local.p13;
  const double qi = row.qi;
  const double rmind = v.rmind, dlims = v.dlims;
  const double gper1 = screened ? es->gper1 : 0.0, gper2 = screened ? es->gper2 : 0.0,
               gper3 = screened ? es->gper3 : 0.0, rs0 = screened ? es->rs : 0.0, wsw = screened ? es->wsw : 0.0;
  const double *exv = rs.ex, *ecv = rs.ec, *eov = rs.eo, *epv = rs.ep;
  double *gx = rs.gx, *gy = rs.gy, *gz = rs.gz;
  double g1 = 0.0, g2 = 0.0, g3 = 0.0, vs = 0.0;
#pragma omp simd reduction(+ : g1, g2, g3, vs)
  for (int64_t k = k0; k < k1; ++k) {
    const double d0 = dxv[k], d1 = dyv[k], d2 = dzv[k], r2 = r2v[k];
    const double y = frsqrt(r2), r = r2 * y, y2 = y * y;
    const double own = charges ? ownv[k] : 0.0, part = charges ? partv[k] : 0.0, qj = charges ? qjv[k] : 0.0;
    // The partner's dipole in the dipole-dipole terms (pd) and in the charge-dipole
    // terms (pj, none where the partner's side does not count).
    const double pd0 = pxv[k], pd1 = pyv[k], pd2 = pzv[k];
    const double pj0 = dipoles && part == 0.0 ? 0.0 : pd0, pj1 = dipoles && part == 0.0 ? 0.0 : pd1,
                 pj2 = dipoles && part == 0.0 ? 0.0 : pd2;
    const double ai = pi0 * d0 + pi1 * d1 + pi2 * d2;
    double gk0 = 0.0, gk1 = 0.0, gk2 = 0.0;
    if constexpr (damped) {
      // Both damped terms decay with the exponent of the site's end, ao; the
      // partner's end of the charge field with ap. Switched by S((r - rmind) dlims).
      const double ao = aov[k], au3 = ao * r2 * r, exo = eov[k];
      const double u = (r - rmind) * dlims;
      const double S = smooth5_clamped_powers_first(u), Sp = dsmooth5_clamped_powers_first(u);
      const double y3 = y2 * y;
      double q0 = 0.0, q1 = 0.0, q2 = 0.0, e0 = 0.0, e1 = 0.0, e2 = 0.0;
      if constexpr (dq) {
        // U = S(r) e^(-a r³)/r³ (C q_j p_i·d - C q_i p_j·d): the damped part of each
        // end's field taken back. H = (dG/dr)/r.
        const double ap = apv[k];
        const double Go = own * C * qj * exo * y3;
        const double Gp = -part * C * qi * epv[k] * y3;
        const double Ho = -3.0 * Go * (y2 + ao * r), Hp = -3.0 * Gp * (y2 + ap * r);
        const double aj = pj0 * d0 + pj1 * d1 + pj2 * d2;
        const double T = Sp * dlims * y * (Go * ai + Gp * aj) + S * (Ho * ai + Hp * aj);
        const bool in = k < nq;
        q0 = in ? T * d0 + S * (Go * pi0 + Gp * pj0) : 0.0;
        q1 = in ? T * d1 + S * (Go * pi1 + Gp * pj1) : 0.0;
        q2 = in ? T * d2 + S * (Go * pi2 + Gp * pj2) : 0.0;
      }
      if constexpr (dd) {
        // U = C S(r) ((p_i·d)(p_j·d) K - p_i·p_j f3), f3 = e^(-a r³)/r³, K = 3 (1 + a r³) f3/r².
        const double B = pd0 * d0 + pd1 * d1 + pd2 * d2, P = pi0 * pd0 + pi1 * pd1 + pi2 * pd2;
        const double y5 = y3 * y2;
        const double K = 3.0 * y5 * (1.0 + au3) * exo, f3 = y3 * exo;
        const double W0 = ai * B * K - P * f3;
        const double R = (au3 * 3.0 * ai * B * y5 - P * y3) * (-3.0 * ao * r * exo) -
                         (15.0 * ai * B * y5 * (1.0 + au3) * exo - 3.0 * P * y3 * exo) * y2;
        const double Rt = R * S + y * W0 * Sp * dlims;
        const bool in = k < nd;
        e0 = in ? C * ((pi0 * B + pd0 * ai) * K * S + Rt * d0) : 0.0;
        e1 = in ? C * ((pi1 * B + pd1 * ai) * K * S + Rt * d1) : 0.0;
        e2 = in ? C * ((pi2 * B + pd2 * ai) * K * S + Rt * d2) : 0.0;
      }
      gk0 = q0 + e0;
      gk1 = q1 + e1;
      gk2 = q2 + e2;
    }
    if constexpr (screened) {
      // B1 = (erfc(a r)/r + 2a/sqrt(pi) exp(-a² r²))/r², dB_n/dr = -r B_(n+1);
      // switched by S((r - rs) wsw).
      const double ex = exv[k], ec = ecv[k];
      const double b1 = (gper1 * ex + ec * y) * y2;
      const double b2 = (3.0 * b1 + gper2 * ex) * y2;
      const double t = (r - rs0) * wsw;
      const double S = smooth5_clamped(t), Sp = dsmooth5_clamped(t);
      double h0 = 0.0, h1 = 0.0, h2 = 0.0;
      if constexpr (sq) {
        // One source P = q_j p_i - q_i p_j for both ends; U = -C S B1 (P·d).
        const double wi = own * qj, wj = part * qi;
        const double P0 = wi * pi0 - wj * pj0, P1 = wi * pi1 - wj * pj1, P2 = wi * pi2 - wj * pj2;
        const double a = P0 * d0 + P1 * d1 + P2 * d2;
        const double radial = C * a * (S * b2 - Sp * b1 * y * wsw);
        h0 = radial * d0 - C * S * b1 * P0;
        h1 = radial * d1 - C * S * b1 * P1;
        h2 = radial * d2 - C * S * b1 * P2;
      }
      if constexpr (sd) {
        // U = C S (p_i·p_j B1 - (p_i·d)(p_j·d) B2).
        const double b3 = (5.0 * b2 + gper3 * ex) * y2;
        const double b = pd0 * d0 + pd1 * d1 + pd2 * d2, c = pi0 * pd0 + pi1 * pd1 + pi2 * pd2;
        const double U = C * (c * b1 - ai * b * b2);
        const double radial = C * S * (ai * b * b3 - c * b2) + U * Sp * y * wsw;
        h0 += radial * d0 - C * S * b2 * (b * pi0 + ai * pd0);
        h1 += radial * d1 - C * S * b2 * (b * pi1 + ai * pd1);
        h2 += radial * d2 - C * S * b2 * (b * pi2 + ai * pd2);
      }
      const bool in = k < ns;
      gk0 += in ? h0 : 0.0;
      gk1 += in ? h1 : 0.0;
      gk2 += in ? h2 : 0.0;
    }
    gx[k] = gk0;
    gy[k] = gk1;
    gz[k] = gk2;
    g1 += gk0;
    g2 += gk1;
    g3 += gk2;
    vs += d0 * gk0 + d1 * gk1 + d2 * gk2;
  }
  s.g1 += g1;
  s.g2 += g2;
  s.g3 += g3;
  s.vs += vs;
}

// The damping exponentials of the first md pairs of a gathered row: exp(-a r³) with
// the exponent of each end (the site's end alone without charges). Where both ends
// have the same exponent (a symmetric table) the partner's end takes the site's.
template <bool charges>
void damping_exps(int32_t md, RowScratch& rs) {
  const double *r2v = rs.r2, *aov = rs.ao, *apv = rs.ap;
  double *eo = rs.eo, *ep = rs.ep;
  int64_t differ = 0;
#pragma omp simd reduction(| : differ)
  for (int32_t k = 0; k < md; ++k) {
    const double r2 = r2v[k], r = r2 * frsqrt(r2);
    eo[k] = damping_exp(aov[k] * r2 * r);
    differ |= static_cast<int64_t>(charges && apv[k] != aov[k]);
  }
  if constexpr (charges) {
    if (differ == 0) {
      std::copy(eo, eo + md, ep);
      return;
    }
#pragma omp simd
    for (int32_t k = 0; k < md; ++k) {
      const double r2 = r2v[k], r = r2 * frsqrt(r2);
      ep[k] = damping_exp(apv[k] * r2 * r);
    }
  }
}

// Entries of a row gathered and summed at a time: their columns and their partners'
// records stay in the level-1 cache.
constexpr int32_t chunk = 64;

// The first m entries of row e (layout Rows) of site row.ni with the given terms, a
// chunk at a time: the vectors that hold its damped pairs with all the row's terms,
// the rest with its screened terms alone; the pair gradients taken off the partners,
// the site's sums added to local and virt. While a chunk is summed, the partners'
// records of the next are fetched.
template <class Rows, unsigned terms>
void run_row(const PolarView& v, const EwaldScreen* es, const int32_t* e, int32_t m, const Row& row, double* gr,
             double& virt) {
  constexpr bool charges = terms & (damped_charge | screened_charge);
  constexpr unsigned screened = terms & (screened_charge | screened_dipole);
  static_assert(!charges || !std::is_same_v<Rows, WordPairs>, "charge-field rows are atom rows");
  static_assert(chunk % 16 == 0 && 16 % row_lanes == 0);
  if (m <= 0) return;
  RowScratch& rs = row_scratch;
  rs.size(chunk);
  const int32_t md_row = terms & (damped_charge | damped_dipole) ? whole_lanes(std::max(row.nq, row.nd)) : 0;
  RowSums s;
  for (int32_t c0 = 0; c0 < m; c0 += chunk) {
    const int32_t* ec = e + Rows::words * c0;
    const int32_t n = std::min(chunk, m - c0), nv = whole_lanes(n);
    const int32_t md = std::clamp(md_row - c0, 0, nv);
    if (row.ps)
      for (int32_t k = chunk; k < std::min(2 * chunk, m - c0); ++k) {
        const int32_t j = Rows::partner(ec, k);
        __builtin_prefetch(row.ps->site.data() + j);
        __builtin_prefetch(gr + 3 * j - 3, 1);
      }
    // The chunk's counts of the row's terms.
    Row rc = row;
    rc.nq -= c0;
    rc.nd -= c0;
    rc.ns -= c0;
    gather_row<Rows, terms>(v, rc, ec, n, md, rs);
    if constexpr (screened != 0) {
      // The screening loop runs sixteen pairs wide (its flag of the erfc range is of
      // 32 bits): its distances padded to a whole number of those, so that none of its
      // pairs falls to the scalar remainder.
      const int32_t nw = (nv + 15) / 16 * 16;
      std::fill(rs.r2 + nv, rs.r2 + nw, rs.r2[nv - 1]);
      screening(nw, rs.r2, es->aper, es->aper2, rs.ex, rs.ec);
    }
    if (md > 0) {
      damping_exps<charges>(md, rs);
      row_loop<terms>(v, es, rc, 0, md, rs, s);
    }
    if constexpr (screened != 0)
      if (nv > md) row_loop<screened>(v, es, rc, md, nv, rs, s);
    scatter_row<Rows>(rs, ec, n, gr);
  }
  add_site(s.g1, s.g2, s.g3, s.vs, virt);
}

// Pairs of the damped shell of a site's dipole row (the atoms' or the
// pseudo-particles' list nlim).
int32_t damped_count(const PolarView& v, int32_t ni, int32_t ndom, const Array<int32_t, 2>& nlim) {
  return ndom == 1 ? damp_count(v.pt, v.chk, nlim, ni, nlim(v.maxdom, ni), &nlim == v.nlimita) : nlim(ndom, ni);
}

template <class Rows>
void gescor_row(const PolarView& v, int32_t ni, int32_t ndom, const Array<int32_t, 2>& nlim,
                const Array<int64_t>& nlim_index, const Array<int32_t>& nb, const double* qec, const double* x,
                const double* pm1, double* gr, double& virt) {
  const int32_t n = nlim(ndom, ni);
  run_row<Rows, damped_charge>(v, nullptr, nb.base() + nlim_index(ni), n,
                               Row{ni, n, 0, 0, qec[ni], v.rvwalc1, qec, x, pm1}, gr, virt);
}

template <class Rows>
void grade2_row(const PolarView& v, int32_t n1, int32_t ndom, const Array<int32_t, 2>& nlim,
                const Array<int64_t>& nlim_index, const Array<int32_t>& nb, const double* qec, double dlim,
                const double* x, const double* pm1, double* gr, double& virt) {
  const int32_t n = nlim(ndom, n1);
  const int32_t* e = nb.base() + nlim_index(n1);
  const double* rv = v.rvwalc1;
  const double pi[3] = {local.p11, local.p12, local.p13};
  const double qi = qec[n1];
  for (int32_t k = 0; k < n; ++k) {
    const int32_t j = Rows::partner(e, k);
    double d[3];
    sep(v, x, j, Rows::image(e, k), d);
    double P[3];
    pair_source(ends(v, Rows::flags(e, k), j), qec[j], pi, qi, pm1, j, P);
    const double r2 = dot(d, d) + rv[n1] + rv[j];
    const double y = frsqrt(r2), r = r2 * y;
    const double t = r * dlim;
    const double S = smooth5_clamped_powers_first(t), Sp = dsmooth5_clamped_powers_first(t);
    // U = -C S(r/rswap) (P·d)/r³.
    const double A = C * y * y * y, a = dot(P, d);
    double g[3];
    for (int c = 0; c < 3; ++c) g[c] = -S * A * P[c] + a * A * (3.0 * S * y * y - Sp * dlim * y) * d[c];
    add_pair(d, g, j, gr, virt);
  }
}

}  // namespace

void gescor(const PolarView& v, int32_t ni, int32_t ndom, const Array<int32_t, 2>& nlim,
            const Array<int64_t>& nlim_index, const Array<int32_t>& nb, const double* qec, const double* x,
            const double* pm1, double* gr, double& virt) {
  if (v.wide)
    gescor_row<WidePairs>(v, ni, ndom, nlim, nlim_index, nb, qec, x, pm1, gr, virt);
  else
    gescor_row<PackedPairs>(v, ni, ndom, nlim, nlim_index, nb, qec, x, pm1, gr, virt);
}

template <class Rows>
void gdamp(const PolarView& v, int32_t ni, int32_t ndom, int64_t, const Array<int32_t, 2>& nlim,
           const Array<int64_t>& nlim_index, const Array<int32_t>& nb, const double* rvwalc, const double* x,
           const double* pm1, double* gr, double& virt) {
  const int32_t n = damped_count(v, ni, ndom, nlim);
  run_row<Rows, damped_dipole>(v, nullptr, nb.base() + nlim_index(ni), n,
                               Row{ni, 0, n, 0, 0.0, rvwalc, nullptr, x, pm1}, gr, virt);
}

void grade2(const PolarView& v, int32_t n1, int32_t ndom, const Array<int32_t, 2>& nlim,
            const Array<int64_t>& nlim_index, const Array<int32_t>& nb, const double* qec, double dlim,
            const double* x, const double* pm1, double* gr, double& virt) {
  if (v.wide)
    grade2_row<WidePairs>(v, n1, ndom, nlim, nlim_index, nb, qec, dlim, x, pm1, gr, virt);
  else
    grade2_row<PackedPairs>(v, n1, ndom, nlim, nlim_index, nb, qec, dlim, x, pm1, gr, virt);
}

void grade2c(const PolarView& v, int32_t n1, int32_t, int32_t j_init, int32_t j_end, double& virt,
             const double* rvwalc, double* gtempx, double* gtempy, double* gtempz) {
  const double* xe = v.xe_full;
  const double* ye = v.ye_full;
  const double* ze = v.ze_full;
  const double* qf = v.qe_full;
  const double rvi = v.rvwalc1[n1];
  const double xi = local.x11, yi = local.x12, zi = local.x13;
  const double pi0 = local.p11, pi1 = local.p12, pi2 = local.p13;
  // The site's sums in locals, so that the partners run as one vector loop.
  double g1 = 0.0, g2 = 0.0, g3 = 0.0, vs = 0.0;
#pragma omp simd reduction(+ : g1, g2, g3, vs)
  for (int32_t j = j_init; j <= j_end; ++j) {
    const double d0 = xi - xe[j], d1 = yi - ye[j], d2 = zi - ze[j];
    const G3 g = qd_grad_capped3(d0, d1, d2, d0 * d0 + d1 * d1 + d2 * d2 + rvi + rvwalc[j], qf[j], pi0,
                                 pi1, pi2);
    g1 += g.x;
    g2 += g.y;
    g3 += g.z;
    vs += d0 * g.x + d1 * g.y + d2 * g.z;
    const int32_t m = j - j_init;
    gtempx[m] += g.x;
    gtempy[m] += g.y;
    gtempz[m] += g.z;
  }
  local.g1 += g1;
  local.g2 += g2;
  local.g3 += g3;
  virt += vs;
}

void grade2c_exc(const PolarView& v, int32_t n1, double& virt, const double* rvwalc, double* gr) {
  const double rvi = v.rvwalc1[n1];
  const auto& nmexce = v.top.nmexce;
  const auto& naexce = v.top.naexce;
  const auto& naexce_abs = v.top.naexce_abs;
  for (int32_t k = 1; k <= nmexce(n1); ++k) {
    const int32_t j = naexce(k, n1), aj = naexce_abs(k, n1);
    const double d[3] = {local.x11 - v.xe_full[j], local.x12 - v.ye_full[j], local.x13 - v.ze_full[j]};
    double g[3];
    qd_grad_capped(d, dot(d, d) + rvi + rvwalc[j], v.qe_full[j], g);
    local.g1 -= g[0];
    local.g2 -= g[1];
    local.g3 -= g[2];
    gr[3 * aj - 3] += g[0];
    gr[3 * aj - 2] += g[1];
    gr[3 * aj - 1] += g[2];
    virt -= dot(d, g);
  }
}

template <class Rows>
void grade1(const PolarView& v, int32_t n1, int32_t ndom, int64_t, const Array<int32_t, 2>& nlim,
            const Array<int64_t>& nlim_index, const Array<int32_t>& nb, double rsw, double rpol,
            const double* rvwalc, const double* x, const double* pm1, double* gr, double& virt) {
  const int32_t n = nlim(ndom, n1);
  const int32_t* e = nb.base() + nlim_index(n1);
  const double pi[3] = {local.p11, local.p12, local.p13};
  for (int32_t k = 0; k < n; ++k) {
    const int32_t j = Rows::partner(e, k);
    double d[3];
    sep(v, x, j, Rows::image(e, k), d);
    const double pj[3] = {pm1[3 * j - 3], pm1[3 * j - 2], pm1[3 * j - 1]};
    const double r2 = dot(d, d) + rvwalc[n1] + rvwalc[j];
    const double y = frsqrt(r2), r = r2 * y;
    const double a = dot(pi, d), b = dot(pj, d), c = dot(pi, pj);
    const double y3 = y * y * y, y5 = y3 * y * y;
    const double U = C * (c * y3 - 3.0 * a * b * y5);
    const double t = (r - (rpol - rsw)) / rsw;
    const double S = smooth5_clamped_powers_first(t), Sp = dsmooth5_clamped_powers_first(t);
    double g[3];
    dd_grad(d, pi, pj, y, g);
    for (int q = 0; q < 3; ++q) g[q] = S * g[q] + U * Sp * y / rsw * d[q];
    add_pair(d, g, j, gr, virt);
  }
}

template void gdamp<PackedPairs>(const PolarView&, int32_t, int32_t, int64_t, const Array<int32_t, 2>&,
                                 const Array<int64_t>&, const Array<int32_t>&, const double*, const double*,
                                 const double*, double*, double&);
template void gdamp<WidePairs>(const PolarView&, int32_t, int32_t, int64_t, const Array<int32_t, 2>&,
                               const Array<int64_t>&, const Array<int32_t>&, const double*, const double*,
                               const double*, double*, double&);
template void gdamp<WordPairs>(const PolarView&, int32_t, int32_t, int64_t, const Array<int32_t, 2>&,
                               const Array<int64_t>&, const Array<int32_t>&, const double*, const double*,
                               const double*, double*, double&);
template void grade1<PackedPairs>(const PolarView&, int32_t, int32_t, int64_t, const Array<int32_t, 2>&,
                                  const Array<int64_t>&, const Array<int32_t>&, double, double, const double*,
                                  const double*, const double*, double*, double&);
template void grade1<WidePairs>(const PolarView&, int32_t, int32_t, int64_t, const Array<int32_t, 2>&,
                                const Array<int64_t>&, const Array<int32_t>&, double, double, const double*,
                                const double*, const double*, double*, double&);
template void grade1<WordPairs>(const PolarView&, int32_t, int32_t, int64_t, const Array<int32_t, 2>&,
                                const Array<int64_t>&, const Array<int32_t>&, double, double, const double*,
                                const double*, const double*, double*, double&);

void grade1c(const PolarView& v, int32_t n1, int32_t, int32_t i_init, int32_t i_end, const double* x,
             const double* pm1, double& virt, double* gr) {
  const double* rv = v.rvwalc1;
  const double pi0 = local.p11, pi1 = local.p12, pi2 = local.p13;
  const double xi = local.x11, yi = local.x12, zi = local.x13, rvi = rv[n1];
  // The site's sums in locals, so that the partners run as one vector loop (each
  // partner appears once in the range: the scatter into gr has no conflicts).
  double g1 = 0.0, g2 = 0.0, g3 = 0.0, vs = 0.0;
#pragma omp simd reduction(+ : g1, g2, g3, vs)
  for (int32_t j = i_init; j <= i_end; ++j) {
    const double d0 = xi - x[3 * j - 3], d1 = yi - x[3 * j - 2], d2 = zi - x[3 * j - 1];
    const double y = frsqrt(d0 * d0 + d1 * d1 + d2 * d2 + rvi + rv[j]);
    const G3 g = dd_grad3(d0, d1, d2, pi0, pi1, pi2, pm1[3 * j - 3], pm1[3 * j - 2], pm1[3 * j - 1], y);
    g1 += g.x;
    g2 += g.y;
    g3 += g.z;
    vs += d0 * g.x + d1 * g.y + d2 * g.z;
    gr[3 * j - 3] -= g.x;
    gr[3 * j - 2] -= g.y;
    gr[3 * j - 1] -= g.z;
  }
  local.g1 += g1;
  local.g2 += g2;
  local.g3 += g3;
  virt += vs;
}

void grade1c_exc(const PolarView& v, int32_t n1, const double* x, const double* pm1, double& virt,
                 double* gr) {
  const double* rv = v.rvwalc1;
  const double pi[3] = {local.p11, local.p12, local.p13};
  const int32_t na = v.nagroua;
  const auto& nmexca = v.top.nmexca;
  const auto& naexca = v.top.naexca;
  for (int32_t k = 1; k <= nmexca(n1); ++k) {
    const int32_t j = naexca(k, n1);
    if (j < n1 || j > na) continue;
    const double d[3] = {local.x11 - x[3 * j - 3], local.x12 - x[3 * j - 2], local.x13 - x[3 * j - 1]};
    const double pj[3] = {pm1[3 * j - 3], pm1[3 * j - 2], pm1[3 * j - 1]};
    double g[3];
    dd_grad(d, pi, pj, frsqrt(dot(d, d) + rv[n1] + rv[j]), g);
    for (double& c : g) c = -c;
    add_pair(d, g, j, gr, virt);
  }
}

EwaldScreen::EwaldScreen(const EnergyOptions& eopt, const PairTables& pt, const EwaldState& ew)
    : aper(ew.aper),
      aper2(ew.aper2),
      gper1(ew.gper1),
      gper2(ew.gper2),
      gper3(ew.gper3),
      rs(eopt.rlimg2 - pt.rclh),
      wsw(1.0 / pt.rclh) {}

void ScreenedPartners::ready(const PolarView& v, int32_t nato) {
  if (site.size() < static_cast<size_t>(nato) + 1) site.resize(static_cast<size_t>(nato) + 1);
  if (counts.size() < static_cast<size_t>(nato) + 4) counts.resize(static_cast<size_t>(nato) + 4);
  std::copy(v.ds, v.ds + 81, ds.begin());
}

void fill_partners(const PolarView& v, int32_t nato, int32_t nagroua, const double* x, const double* qe,
                   const double* pm1, ScreenedPartners& ps) {
  PartnerSite* site = ps.site.data();
#pragma omp for schedule(static)
  for (int32_t i = 1; i <= nato; ++i) {
    const bool dipole = i <= nagroua;
    ps.counts[static_cast<size_t>(i)] = polarizable(v.agroup[i]) ? 1 : 0;
    site[i] = PartnerSite{x[3 * i - 3],
                          x[3 * i - 2],
                          x[3 * i - 1],
                          v.rvwalc1[i],
                          dipole ? pm1[3 * i - 3] : 0.0,
                          dipole ? pm1[3 * i - 2] : 0.0,
                          dipole ? pm1[3 * i - 1] : 0.0,
                          qe[i]};
  }
}

namespace {

template <class Rows>
void screened_rows_of(const PolarView& v, const EwaldScreen& es, const ScreenedPartners& ps, int32_t n1,
                      int32_t ndom, bool dipoles, double* gr, double& virt) {
  const int32_t ne = (*v.nlimite)(ndom, n1), ne_damp = (*v.nlimite)(1, n1);
  const int32_t* e = v.nbvdwe + (*v.nlimite_index)(n1);
  const int32_t na = dipoles ? (*v.nlimita)(ndom, n1) : 0;
  const int32_t na_damp = dipoles ? damped_count(v, n1, 1, *v.nlimita) : 0;
  const int32_t* a = dipoles ? v.nbalpha + (*v.nlimita_index)(n1) : nullptr;
  const double qi = ps.site[static_cast<size_t>(n1)].q;
  // The rows lie apart from the partners in memory: the rows of the site after next
  // and the partners' records of the first chunk of the next are fetched ahead.
  if (n1 + 2 <= v.nlimite_index->ubound())
    prefetch_words(v.nbvdwe + (*v.nlimite_index)(n1 + 2), Rows::words * (*v.nlimite)(ndom, n1 + 2));
  if (dipoles && n1 + 2 <= v.nlimita_index->ubound() && n1 + 2 <= v.nagroua)
    prefetch_words(v.nbalpha + (*v.nlimita_index)(n1 + 2), Rows::words * (*v.nlimita)(ndom, n1 + 2));
  if (n1 + 1 <= v.nlimite_index->ubound()) {
    const int32_t* next = v.nbvdwe + (*v.nlimite_index)(n1 + 1);
    for (int32_t k = 0; k < std::min((*v.nlimite)(ndom, n1 + 1), chunk); ++k)
      __builtin_prefetch(ps.site.data() + Rows::partner(next, k));
  }
  // A site whose dipole row lists the partners of its charge-field row (every pair
  // of polarizable charged atoms; the same row where the lists share it) takes both
  // kinds of pairs from one row.
  if (na > 0 && na == ne && ne_damp <= ne && na_damp <= ne && (a == e || same_entries<Rows>(a, e, ne))) {
    run_row<Rows, damped_charge | damped_dipole | screened_charge | screened_dipole>(
        v, &es, e, ne, Row{n1, ne_damp, na_damp, ne, qi, nullptr, nullptr, nullptr, nullptr, &ps}, gr, virt);
    return;
  }
  run_row<Rows, damped_charge | screened_charge>(
      v, &es, e, std::max(ne, ne_damp), Row{n1, ne_damp, 0, ne, qi, nullptr, nullptr, nullptr, nullptr, &ps}, gr, virt);
  if (dipoles)
    run_row<Rows, damped_dipole | screened_dipole>(
        v, &es, a, std::max(na, na_damp), Row{n1, 0, na_damp, na, qi, nullptr, nullptr, nullptr, nullptr, &ps}, gr,
        virt);
}

}  // namespace

void screened_rows(const PolarView& v, const EwaldScreen& es, const ScreenedPartners& ps, int32_t n1, int32_t ndom,
                   bool dipoles, double* gr, double& virt) {
  if (v.wide)
    screened_rows_of<WidePairs>(v, es, ps, n1, ndom, dipoles, gr, virt);
  else
    screened_rows_of<PackedPairs>(v, es, ps, n1, ndom, dipoles, gr, virt);
}

namespace {

#if defined(__AVX512F__)
// The pairs of stored_row eight at a time, from the start of the row: each lane with
// the operations of the four-pair blocks, the site's sums added into their four lanes
// t as two blocks of four would add them (pairs m..m+3, then m+4..m+7), and the
// partners' terms taken off one pair after the other. Returns the first pair not taken.
// The entries w take the lists' form Rows, the coefficients the store's precision V.
template <class Rows, class V>
int32_t eight_stored_pairs(const ScreenedPartners& ps, const int32_t* w, int32_t n, const V* a, const V* g, double qi,
                           double* gr, vec8::v4d t[4]) {
  using namespace vec8;
  const PartnerSite* site = ps.site.data();
  const uint8_t* counts = ps.counts.data();
  const double* ds = ps.ds.data();
  const v8d vx0 = splat(local.x11), vx1 = splat(local.x12), vx2 = splat(local.x13);
  const v8d vp0 = splat(local.p11), vp1 = splat(local.p12), vp2 = splat(local.p13);
  const v8d vqi = splat(qi), vC = splat(C);
  const __m256i one = _mm256_set1_epi32(1);
  auto dot3 = [](v8d a0, v8d a1, v8d a2, v8d b0, v8d b1, v8d b2) { return (a0 * b0 + a1 * b1) + a2 * b2; };
  v4d t0 = t[0], t1 = t[1], t2 = t[2], tv = t[3];
  int32_t m = 0;
  for (; m + 8 <= n; m += 8) {
    // The store's three streams: the words and both kinds of coefficients.
    prefetch_stored_words<Rows>(w, m);
    prefetch_stored_values(a, m);
    prefetch_stored_values(g, m);
    alignas(32) int32_t jj[8];
    __m256i kv, ww;
    const __m256i jv = decode_eight<Rows>(entry_at<Rows>(w, m), jj, kv, ww);
    // The partners' counts, each the low byte of the word at its place.
    const __m256i counted = _mm256_min_epu32(
        _mm256_and_si256(_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(counts), jv,
                                                     _mm256_set1_epi32(-1), 1),
                         _mm256_set1_epi32(0xff)),
        one);
    const __m256i sides = _mm256_srli_epi32(ww, pair_partner_bits);
    const v8d own_bit = __builtin_convertvector(std::bit_cast<v8i>(_mm256_and_si256(sides, one)), v8d);
    const v8d part_bit = __builtin_convertvector(
        std::bit_cast<v8i>(_mm256_and_si256(_mm256_and_si256(_mm256_srli_epi32(sides, 1), one), counted)), v8d);
    v8d r[8], col[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r[k] = load8(&site[jj[k]].x);
    transpose8(r, col);
    const v8d xj = col[0], yj = col[1], zj = col[2], pj0 = col[4], pj1 = col[5], pj2 = col[6], qj = col[7];
    v8d sx, sy, sz;
    eight_shifts(ds, kv, false, sx, sy, sz);
    const v8d d0 = (vx0 - xj) - sx, d1 = (vx1 - yj) - sy, d2 = (vx2 - zj) - sz;
    const v8d own = own_bit * qj, part = part_bit * vqi;
    const v8d ai = dot3(vp0, vp1, vp2, d0, d1, d2), b = dot3(pj0, pj1, pj2, d0, d1, d2);
    const v8d cc = dot3(vp0, vp1, vp2, pj0, pj1, pj2), pd = own * ai - part * b;
    const v8d c0 = values8(a + 2 * m), c1 = values8(a + 2 * m + 8), e0 = values8(g + 2 * m),
              e1 = values8(g + 2 * m + 8);
    const v8d a1 = evens(c0, c1), a2 = odds(c0, c1), g1 = evens(e0, e1), g2 = odds(e0, e1);
    const v8d radial = vC * (g1 * (pd - cc) - (g2 * ai) * b);
    const v8d al = vC * (a1 * own - a2 * b), be = vC * (a1 * part + a2 * ai);
    const v8d h0 = (al * vp0 - be * pj0) + radial * d0;
    const v8d h1 = (al * vp1 - be * pj1) + radial * d1;
    const v8d h2 = (al * vp2 - be * pj2) + radial * d2;
    t0 = add_two_blocks(t0, h0);
    t1 = add_two_blocks(t1, h1);
    t2 = add_two_blocks(t2, h2);
    tv = add_two_blocks(tv, dot3(d0, d1, d2, h0, h1, h2));
    v4d q[8];
    rows_of_four(h0, h1, h2, q);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      double* gj = gr + 3 * jj[k] - 3;
      store2(gj, load2(gj) - low2(q[k]));
      gj[2] -= q[k][2];
    }
  }
  t[0] = t0;
  t[1] = t1;
  t[2] = t2;
  t[3] = tv;
  return m;
}
#endif

// The radial derivatives g1 = (da1/dr)/r and g2 = (da2/dr)/r of a pair screened and
// switched alone (no damping), from its coefficients a1 = -sw b0, a2 = sw c0 at the
// squared separation s2 (soft-core terms included): g1 = sw c0 - sp b0 and
// g2 = sp c0 - sw c1 with sp = (dsw/dr)/r and c1 = (5 c0 + gper3 exp(-a² r²))/r², where
// sw gper2 exp(-a² r²) = a2 r² + 3 a1, so that g1 = a2 + q a1 and
// g2 = q a2 - (5 a2 + (gper3/gper2)(a2 r² + 3 a1))/r² with q = sp/sw, zero before the
// switch starts (r <= rs). No transcendental: the exponential comes from the
// coefficients.
struct DerivedSlopes {
  double rs, wsw, k, rs2;
  explicit DerivedSlopes(const EwaldScreen& es)
      : rs(es.rs), wsw(es.wsw), k(es.gper3 / es.gper2), rs2(es.rs > 0.0 ? es.rs * es.rs : -1.0) {}
  // q of a pair at s2 inside the switch (sw = 0 only where the pair was not kept).
  double ratio(double s2) const {
    if (!(s2 > rs2)) return 0.0;
    const double y = frsqrt(s2), r = s2 * y, t = (r - rs) * wsw;
    const double sw = smooth5_clamped(t);
    return sw > 0.0 ? dsmooth5_clamped(t) * wsw * y / sw : 0.0;
  }
  void slopes(double s2, double a1, double a2, double& g1, double& g2) const {
    const double q = ratio(s2);
    g1 = a2 + q * a1;
    g2 = q * a2 - (5.0 * a2 + k * (a2 * s2 + 3.0 * a1)) / s2;
  }
};

// The screened and damped pairs of site i's row from the store c (sites c.first on):
// each pair's energy is C a1 (P·d) - C (a1 p_i·p_j + a2 (p_i·d)(p_j·d)), with the
// source P = q_j p_i - q_i p_j weighted by the ends as in the rows' loops, a1 and a2
// the stored coefficients (screening, damping and both switches), so that its
// gradient takes their radial derivatives g1 and g2 alone (stored for the pairs the
// damping reaches, derived for the others: DerivedSlopes):
// C (a1 q_j - a2 p_j·d) p_i - C (a1 q_i + a2 p_i·d) p_j + C (g1 (P·d - p_i·p_j) -
// g2 (p_i·d)(p_j·d)) d, the charges weighted by the ends. The site's dipole and
// position from its record `local`. The stored entries take the lists' form Rows;
// the coefficients and their derivatives are in the store's precision (V), taken to
// double exactly.
template <class Rows, class V>
void stored_row(const ScreenedPartners& ps, const SweepCoefficients& c, const DerivedSlopes& sl, int32_t i,
                double* gr, double& virt) {
  const int64_t r = c.row.data()[i - c.first];
  const int32_t n = c.count.data()[i - c.first];
  // The first n1 pairs (those the damping reaches) with their derivatives stored, the
  // others' derived.
  const int32_t n1 = std::min(n, c.grad_count.data()[i - c.first]);
  const int32_t* w = entry_at<Rows>(c.pair.data(), r);
  const V* a = c.coef.data<V>() + 2 * r;
  const V* g = c.slopes<V>(i);
  const PartnerSite* site = ps.site.data();
  const uint8_t* counts = ps.counts.data();
  const double* ds = ps.ds.data();
  const double x0 = local.x11, x1 = local.x12, x2 = local.x13;
  const double pi0 = local.p11, pi1 = local.p12, pi2 = local.p13;
  const double qi = site[i].q, rvi = site[i].rv;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, vs = 0.0;
  // One pair m, with its derivatives stored (Derived false) or derived.
  auto one = [&](int32_t m, auto derived) {
    const int32_t wm = Rows::flags(w, m);
    const int32_t j = Rows::partner(w, m), o = Rows::image(w, m);
    const PartnerSite& sj = site[j];
    const double d0 = x0 - sj.x - ds[o], d1 = x1 - sj.y - ds[o + 1], d2 = x2 - sj.z - ds[o + 2];
    const double own = field_owner_side(wm) ? sj.q : 0.0;
    const double part = field_partner_side(wm) && counts[j] ? qi : 0.0;
    const double pj0 = sj.px, pj1 = sj.py, pj2 = sj.pz;
    const double ai = pi0 * d0 + pi1 * d1 + pi2 * d2, b = pj0 * d0 + pj1 * d1 + pj2 * d2;
    const double cc = pi0 * pj0 + pi1 * pj1 + pi2 * pj2, pd = own * ai - part * b;
    const double a1 = static_cast<double>(a[2 * m]), a2 = static_cast<double>(a[2 * m + 1]);
    double g1, g2;
    if constexpr (decltype(derived)::value) {
      sl.slopes(((d0 * d0 + d1 * d1) + d2 * d2) + (rvi + sj.rv), a1, a2, g1, g2);
    } else {
      g1 = static_cast<double>(g[2 * m]);
      g2 = static_cast<double>(g[2 * m + 1]);
    }
    const double radial = C * (g1 * (pd - cc) - g2 * ai * b);
    const double al = C * (a1 * own - a2 * b), be = C * (a1 * part + a2 * ai);
    const double h0 = al * pi0 - be * pj0 + radial * d0;
    const double h1 = al * pi1 - be * pj1 + radial * d1;
    const double h2 = al * pi2 - be * pj2 + radial * d2;
    double* gj = gr + 3 * j - 3;
    gj[0] -= h0;
    gj[1] -= h1;
    gj[2] -= h2;
    s0 += h0;
    s1 += h1;
    s2 += h2;
    vs += d0 * h0 + d1 * h1 + d2 * h2;
  };
  int32_t m = 0;
#ifdef __AVX2__
  // Four pairs at a time, each lane with the operations of the one-pair loop above:
  // the partners' records and shifts transposed into columns, the coefficients stored
  // side by side split into their own vectors, the site's sums kept in four lanes and
  // added at the end, the partners' terms transposed back and taken off one after the
  // other (a partner may come twice, in two images). The stored pairs first (those of
  // a last incomplete block of four one at a time), then those whose derivatives are
  // derived.
  const __m256d zero = _mm256_setzero_pd();
  __m256d t0 = zero, t1 = zero, t2 = zero, tv = zero;
  {
    const __m256d vx0 = _mm256_set1_pd(x0), vx1 = _mm256_set1_pd(x1), vx2 = _mm256_set1_pd(x2);
    const __m256d vp0 = _mm256_set1_pd(pi0), vp1 = _mm256_set1_pd(pi1), vp2 = _mm256_set1_pd(pi2);
    const __m256d vqi = _mm256_set1_pd(qi), vC = _mm256_set1_pd(C), vrvi = _mm256_set1_pd(rvi);
    const __m256d vk = _mm256_set1_pd(sl.k), vrs2 = _mm256_set1_pd(sl.rs2), five = _mm256_set1_pd(5.0),
                  three = _mm256_set1_pd(3.0);
    const __m256d vrs = _mm256_set1_pd(sl.rs), vwsw = _mm256_set1_pd(sl.wsw), unit = _mm256_set1_pd(1.0),
                  c6 = _mm256_set1_pd(6.0), c10 = _mm256_set1_pd(10.0), c15 = _mm256_set1_pd(15.0),
                  c30 = _mm256_set1_pd(30.0), c60 = _mm256_set1_pd(60.0);
    const __m128i one4 = _mm_set1_epi32(1);
    auto mul = [](__m256d a, __m256d b) { return _mm256_mul_pd(a, b); };
    auto add = [](__m256d a, __m256d b) { return _mm256_add_pd(a, b); };
    auto sub = [](__m256d a, __m256d b) { return _mm256_sub_pd(a, b); };
    auto dot3 = [&](__m256d a0, __m256d a1, __m256d a2, __m256d b0, __m256d b1, __m256d b2) {
      return add(add(mul(a0, b0), mul(a1, b1)), mul(a2, b2));
    };
#if defined(__AVX512F__)
    {
      vec8::v4d t[4] = {t0, t1, t2, tv};
      m = eight_stored_pairs<Rows>(ps, w, n1, a, g, qi, gr, t);
      t0 = t[0];
      t1 = t[1];
      t2 = t[2];
      tv = t[3];
    }
#endif
    // Pairs m..m+3 of a run of blocks from m0 on.
    auto four = [&](auto derived, int32_t m0) {
      // The store's three streams: the words and both kinds of coefficients (where
      // stored), asked for every other block.
      if (((m - m0) & 7) == 0) {
        prefetch_stored_words<Rows>(w, m);
        prefetch_stored_values(a, m);
        if constexpr (!decltype(derived)::value) prefetch_stored_values(g, m);
      }
      alignas(16) int32_t wv[4], jw[4];
      __m128i jj, ww;
      four_entries<Rows>(entry_at<Rows>(w, m), jj, ww);
      _mm_store_si128(reinterpret_cast<__m128i*>(wv), ww);
      _mm_store_si128(reinterpret_cast<__m128i*>(jw), jj);
      const int32_t j0 = jw[0], j1 = jw[1], j2 = jw[2], j3 = jw[3];
      // The partners' counts, each the low byte of the word gathered at its place
      // (the counts are padded past the last site for these reads).
      const __m128i counted = _mm_min_epu32(
          _mm_and_si128(_mm_i32gather_epi32(reinterpret_cast<const int*>(counts), jj, 1), _mm_set1_epi32(0xff)), one4);
      const __m256d own_bit = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(ww, pair_partner_bits), one4));
      const __m256d part_bit = _mm256_cvtepi32_pd(
          _mm_and_si128(_mm_and_si128(_mm_srli_epi32(ww, pair_partner_bits + 1), one4), counted));
      __m256d xj, yj, zj, rv, pj0, pj1, pj2, qj, sx, sy, sz, unused;
      transpose4(_mm256_load_pd(&site[j0].x), _mm256_load_pd(&site[j1].x), _mm256_load_pd(&site[j2].x),
                 _mm256_load_pd(&site[j3].x), xj, yj, zj, rv);
      transpose4(_mm256_load_pd(&site[j0].px), _mm256_load_pd(&site[j1].px), _mm256_load_pd(&site[j2].px),
                 _mm256_load_pd(&site[j3].px), pj0, pj1, pj2, qj);
      transpose4(_mm256_loadu_pd(ds + pair_image(wv[0])), _mm256_loadu_pd(ds + pair_image(wv[1])),
                 _mm256_loadu_pd(ds + pair_image(wv[2])), _mm256_loadu_pd(ds + pair_image(wv[3])), sx, sy, sz,
                 unused);
      const __m256d d0 = sub(sub(vx0, xj), sx), d1 = sub(sub(vx1, yj), sy), d2 = sub(sub(vx2, zj), sz);
      const __m256d own = mul(own_bit, qj), part = mul(part_bit, vqi);
      const __m256d ai = dot3(vp0, vp1, vp2, d0, d1, d2), b = dot3(pj0, pj1, pj2, d0, d1, d2);
      const __m256d cc = dot3(vp0, vp1, vp2, pj0, pj1, pj2), pd = sub(mul(own, ai), mul(part, b));
      const __m256d c01 = values4(a + 2 * m), c23 = values4(a + 2 * m + 4);
      const __m256d a1 = _mm256_permute4x64_pd(_mm256_unpacklo_pd(c01, c23), 0xD8);
      const __m256d a2 = _mm256_permute4x64_pd(_mm256_unpackhi_pd(c01, c23), 0xD8);
      __m256d g1, g2;
      if constexpr (decltype(derived)::value) {
        // As DerivedSlopes::slopes lane by lane, with the operations of ratio and of
        // the clamped switch in their order; q only where a lane lies inside the switch.
        const __m256d r2 = add(dot3(d0, d1, d2, d0, d1, d2), add(vrvi, rv));
        __m256d q = zero;
        const __m256d beyond = _mm256_cmp_pd(r2, vrs2, _CMP_GT_OQ);
        if (_mm256_movemask_pd(beyond) != 0) {
          const __m256d y = _mm256_div_pd(unit, _mm256_sqrt_pd(r2));
          const __m256d t = mul(sub(mul(r2, y), vrs), vwsw);
          const __m256d sw5 = add(mul(mul(mul(sub(sub(mul(c15, t), c10), mul(mul(c6, t), t)), t), t), t), unit);
          const __m256d dsw5 = mul(mul(sub(sub(mul(c60, t), c30), mul(mul(c30, t), t)), t), t);
          const __m256d below = _mm256_cmp_pd(t, zero, _CMP_LT_OQ), to_one = _mm256_cmp_pd(t, unit, _CMP_LE_OQ);
          const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_GE_OQ), to_one);
          const __m256d sw = _mm256_blendv_pd(_mm256_and_pd(sw5, to_one), unit, below);
          const __m256d sp = mul(mul(_mm256_and_pd(dsw5, inside), vwsw), y);
          const __m256d kept = _mm256_and_pd(beyond, _mm256_cmp_pd(sw, zero, _CMP_GT_OQ));
          q = _mm256_and_pd(_mm256_div_pd(sp, sw), kept);
        }
        g1 = add(a2, mul(q, a1));
        g2 = sub(mul(q, a2), _mm256_div_pd(add(mul(five, a2), mul(vk, add(mul(a2, r2), mul(three, a1)))), r2));
      } else {
        const __m256d e01 = values4(g + 2 * m), e23 = values4(g + 2 * m + 4);
        g1 = _mm256_permute4x64_pd(_mm256_unpacklo_pd(e01, e23), 0xD8);
        g2 = _mm256_permute4x64_pd(_mm256_unpackhi_pd(e01, e23), 0xD8);
      }
      const __m256d radial = mul(vC, sub(mul(g1, sub(pd, cc)), mul(mul(g2, ai), b)));
      const __m256d al = mul(vC, sub(mul(a1, own), mul(a2, b))), be = mul(vC, add(mul(a1, part), mul(a2, ai)));
      const __m256d h0 = add(sub(mul(al, vp0), mul(be, pj0)), mul(radial, d0));
      const __m256d h1 = add(sub(mul(al, vp1), mul(be, pj1)), mul(radial, d1));
      const __m256d h2 = add(sub(mul(al, vp2), mul(be, pj2)), mul(radial, d2));
      t0 = add(t0, h0);
      t1 = add(t1, h1);
      t2 = add(t2, h2);
      tv = add(tv, dot3(d0, d1, d2, h0, h1, h2));
      __m256d q4[4];
      transpose4(h0, h1, h2, zero, q4[0], q4[1], q4[2], q4[3]);
      const int32_t jv[4] = {j0, j1, j2, j3};
      // Unrolled, so that the four rows stay in registers.
#pragma GCC unroll 4
      for (int32_t l = 0; l < 4; ++l) {
        double* gj = gr + 3 * jv[l] - 3;
        const __m128d lo = _mm256_castpd256_pd128(q4[l]);
        _mm_storeu_pd(gj, _mm_sub_pd(_mm_loadu_pd(gj), lo));
        gj[2] -= _mm_cvtsd_f64(_mm256_extractf128_pd(q4[l], 1));
      }
    };
    for (const int32_t m0 = m; m + 4 <= n1; m += 4) four(std::false_type{}, m0);
    for (; m < n1; ++m) one(m, std::false_type{});
    for (const int32_t m0 = m; m + 4 <= n; m += 4) four(std::true_type{}, m0);
  }
#endif
  for (; m < n1; ++m) one(m, std::false_type{});
  for (; m < n; ++m) one(m, std::true_type{});
#ifdef __AVX2__
  s0 += lanes_sum(t0);
  s1 += lanes_sum(t1);
  s2 += lanes_sum(t2);
  vs += lanes_sum(tv);
#endif
  add_site(s0, s1, s2, vs, virt);
}

}  // namespace

double site_energy_ewald(double alpha, double pmax, const double* e0, const double* p, double y) {
  const double x0 = std::sqrt(dot(p, p)) / pmax;
  const double lam = y >= static_cast<double>(1e-5f) ? ln_sinhc(y) : y * y / 6.0;
  return pmax * pmax / (3.0 * alpha) * (y * x0 - lam) - dot(p, e0);
}

double site_energy(double alpha, double pmax, const double* e0, const double* ed, const double* p) {
  double E[3];
  for (int c = 0; c < 3; ++c) E[c] = e0[c] + ed[c];
  return -site_free_energy(alpha, pmax, std::sqrt(dot(E, E))) + 0.5 * dot(p, ed);
}

namespace {

// A charge-field row owner without a dipole, particle n: its rows hold the terms of
// its partners' dipoles in the field of its charge. It adds no energy.
void set_owner(int32_t n, const double* x) {
  local.p11 = local.p12 = local.p13 = 0.0;
  local.n111 = 3 * n - 2;
  local.n112 = 3 * n - 1;
  local.n113 = 3 * n;
  local.x11 = x[3 * n - 3];
  local.x12 = x[3 * n - 2];
  local.x13 = x[3 * n - 1];
  local.g1 = local.g2 = local.g3 = 0.0;
}

void set_site(int32_t i, int32_t n, const double* x, const double* pm1) {
  set_owner(n, x);
  local.p11 = pm1[3 * i - 3];
  local.p12 = pm1[3 * i - 2];
  local.p13 = pm1[3 * i - 1];
}

void flush_site(double* g) {
  g[local.n111 - 1] += local.g1;
  g[local.n112 - 1] += local.g2;
  g[local.n113 - 1] += local.g3;
}

double* column(double* gr, int64_t lopt) {
  return team() > 1 ? gr + static_cast<int64_t>(omp_get_thread_num()) * lopt : gr;
}

// What every site pass of a level reads: coordinates, fields and dipoles of the
// level, and the site parameters.
struct Level {
  const double* x;
  const double* eelec;
  const double* pm1;
  const double* pm2;
  const int32_t* natpol;
  const double* agroup;
  const double* dmumax;  // dmumax[t], t = 0..200
  const int32_t* ntype;
};

// One loop over the sites first..last of a level.
struct SitePass {
  int32_t first, last;
  bool mapped;      // site k is particle natpol(k), else particle k
  bool dealt;       // chunks of eight sites dealt to the threads in turn; else one block each
  bool all_sites;   // visit the sites without polarizability too (they add no energy)
  bool energy;      // add the site energies to esum
  bool field_rows;  // a site left out still walks its charge-field rows, without a dipole
};

// kernels(particle, dipole): the pair kernels of a pass at a site; without a dipole
// only those of the charge-field rows.
template <class Kernels, class Flush>
void visit_owner(const Level& lv, int32_t n, Kernels&& kernels, Flush&& flush) {
  set_owner(n, lv.x);
  kernels(n, false);
  flush();
}

// The site loop of both levels, run by the thread team inside its parallel region:
// for each site of the pass, its record `local`, the pair kernels of the pass
// (kernels(particle, true)), its energy and the flush of its own gradient (flush()).
template <class Kernels, class Flush>
void visit_site(const Level& lv, const SitePass& ps, int32_t i, double& esum, Kernels&& kernels, Flush&& flush) {
  const int32_t n = ps.mapped ? lv.natpol[i] : i;
  const double alpha = lv.agroup[n];
  const bool pol = polarizable(alpha);
  if (!pol && !ps.all_sites) {
    if (ps.field_rows) visit_owner(lv, n, kernels, flush);
    return;
  }
  set_site(i, n, lv.x, lv.pm1);
  kernels(n, true);
  if (ps.energy && pol)
    esum += site_energy(alpha, lv.dmumax[lv.ntype[n]], lv.eelec + 3 * i - 3, lv.pm2 + 3 * i - 3,
                        lv.pm1 + 3 * i - 3);
  flush();
}

template <class Kernels, class Flush>
void site_pass(const Level& lv, const SitePass& ps, double& esum, Kernels&& kernels, Flush&& flush) {
  auto one = [&](int32_t i) { visit_site(lv, ps, i, esum, kernels, flush); };
  if (ps.dealt) {
#pragma omp for schedule(static, 8)
    for (int32_t i = ps.first; i <= ps.last; ++i) one(i);
  } else {
#pragma omp for schedule(static)
    for (int32_t i = ps.first; i <= ps.last; ++i) one(i);
  }
}

// The atoms first..last that are not polarizable sites (they follow the polarizable
// atoms), in chunks of eight dealt in turn: their charge-field rows.
template <class Kernels, class Flush>
void owner_pass(const Level& lv, int32_t first, int32_t last, Kernels&& kernels, Flush&& flush) {
#pragma omp for schedule(static, 8)
  for (int32_t n = first; n <= last; ++n) visit_owner(lv, n, kernels, flush);
}

// Adds sign times a thread's gradient buffers of the charge sites first..last (entry
// k - first) to its column; charge site k is particle site[k].
void scatter_charges(const int32_t* site, int32_t first, int32_t last, const std::vector<double>& gtx,
                     const std::vector<double>& gty, const std::vector<double>& gtz, double sign, double* col) {
  for (int32_t k = first; k <= last; ++k) {
    const int32_t m = site[k];
    col[3 * m - 3] += sign * gtx[k - first];
    col[3 * m - 2] += sign * gty[k - first];
    col[3 * m - 1] += sign * gtz[k - first];
  }
}

// The units of the pseudo-particles' sites nagroua + 1 .. nfin2: runs of about equal
// list length, cut for the work alone before the region; each unit's energy and
// virial, and its gradient in a column of its own (the second set of pass columns: the
// atoms' units hold the first until they are added).
struct ParticleUnits {
  std::vector<int32_t> runs;  // unit u holds the sites runs[u] .. runs[u + 1] - 1
  std::vector<double> esums, vsums;
  UnitDealer dealer;
  UnitColumns* columns = nullptr;
};

void ready_particle_units(const ForceFieldState& ff, const StructureState& st, const ListState& ls, int32_t nfin2,
                          int32_t nt, ParticleUnits& pu) {
  const int32_t first = ff.nagroua + 1;
  const int32_t nunit = nfin2 >= first ? unit_count(nfin2 - first + 1, nt, units_per_thread) : 0;
  if (nunit > 0)
    pu.runs = dealt_cost_bounds(first, nfin2, nunit, [&](int32_t i) {
      const int32_t n = st.natpol(i);
      return std::max(ls.nlimita_pp(3, n), 0) + std::max(ls.nlimite_pp(3, n), 0);
    });
  pu.esums.assign(static_cast<size_t>(nunit), 0.0);
  pu.vsums.assign(static_cast<size_t>(nunit), 0.0);
  pu.dealer.reset(nunit);
  pu.columns = &second_pass_columns();
  pu.columns->shape(nunit, st.length_optimal, nt);
}

// The units of the particles' sites as threads come free, by every thread of a region:
// each unit's pairs into its own column (kernels(n, col, vsum, charges) at site n, the
// charged sites' share gathered in charges and scattered once per unit), its energy
// and virial; then the columns added in unit order into the team's first column gr.
template <class Kernels, class Flush>
void particle_units(const Level& lv, const SitePass& ps, const StructureState& st, const GroupState& grp,
                    int64_t ltot, ParticleUnits& pu, double* gr, Kernels&& kernels, Flush&& flush) {
  const int64_t lopt = st.length_optimal;
  std::vector<double> ptx(ltot), pty(ltot), ptz(ltot);
  for (int32_t u = pu.dealer.take(); u >= 0; u = pu.dealer.take()) {
    double* col = pu.columns->open(u, 0, lopt, column(gr, lopt));
    double esum = 0.0, vsum = 0.0;
    std::fill(ptx.begin(), ptx.end(), 0.0);
    std::fill(pty.begin(), pty.end(), 0.0);
    std::fill(ptz.begin(), ptz.end(), 0.0);
    double* charges[3] = {ptx.data(), pty.data(), ptz.data()};
    for (int32_t i = pu.runs[static_cast<size_t>(u)]; i < pu.runs[static_cast<size_t>(u) + 1]; ++i)
      visit_site(lv, ps, i, esum, [&](int32_t n, bool) { kernels(n, col, vsum, charges); }, flush);
    scatter_charges(st.nmet.base(), 1, grp.ncharge_tot, ptx, pty, ptz, 1.0, col);
    pu.esums[static_cast<size_t>(u)] = esum;
    pu.vsums[static_cast<size_t>(u)] = vsum;
    pu.columns->close(u);
  }
  pu.columns->add_into(gr, 0, lopt);
}

// The sites of the pseudo-particles, nagroua + 1 .. f.nfin2, at the full level: their
// damped and switched dipole pairs (with atoms and with each other) and the charges of
// their field, over their own lists with the periodic images. Whatever the long-range
// method of the atoms, the pseudo-particles' dipoles reach the other sites through
// these lists only. Run by every thread of a region, in units.
void particle_sites(const PolarGradientView& w, const PolarView& v, const Level& lv, const PolarFrame& f,
                    ParticleUnits& pu) {
  const ForceFieldState& ff = w.ff;
  const StructureState& st = w.st;
  const ListState& ls = w.ls;
  const GroupState& grp = w.grp;
  const int32_t nagroua = ff.nagroua;
  if (f.nfin2 < nagroua + 1) return;
  const double* x = f.x;
  const double* pm1 = f.pm1;
  const double* rv2 = st.rvwalc2.allocated() ? st.rvwalc2.base() : nullptr;
  const int64_t ltot = pad_length(grp.ncharge_tot, w.run.n_vec_length);
  double* gr_pp = f.gr_pp;
  particle_units(
      lv, {nagroua + 1, f.nfin2, true, true, false, true, false}, st, grp, ltot, pu, f.gr,
      [&](int32_t n, double* col, double& vsum, double* const* q) {
        gdamp<WordPairs>(v, n, 1, ls.maxnb_pol_pp, ls.nlimita_pp, ls.nlimita_pp_index, ls.nbalpha_pp, rv2, x, pm1,
                         col, vsum);
        grade1<WordPairs>(v, n, 3, ls.maxnb_pol_pp, ls.nlimita_pp, ls.nlimita_pp_index, ls.nbalpha_pp, ff.rswas,
                          ff.rlsolv, rv2, x, pm1, col, vsum);
        grade2s(w.eopt, ff, st, w.chk, grp, ls, n, 3, x, ltot, q[0], q[1], q[2], col, vsum);
      },
      [&] {
        if (gr_pp) flush_site(gr_pp);
      });
}

}  // namespace

void enepol1(const EnergyOptions& eopt, const RunState& run, const ForceFieldState& ff,
             const StructureState& st, const Topology& top, const CheckedSettings& chk, const GroupState& grp,
             const ListState& ls, const double* x, const double* eelec, const double* pm1,
             const double* pm2, double& epold, double& virt,
             double* gr, Array<double>& gr1, Array<double>& gr2) {
  if (ff.cnopol) return;
  // The charge-field switch of the short-range field is S(r/rswap); the gradient
  // uses the same one, so that it is the derivative of this energy.
  const double dlim = 1.0 / eopt.rswap;
  const double dlim1 = 1.0 / (std::isnan(eopt.rpol1) ? ff.cmes(16) : std::min(eopt.rpol1, ff.cmes(16)));
  const int32_t nagroua = ff.nagroua;
  int32_t nfin2 = eopt.cmod_part ? ls.nagrou2 : (st.nato == st.natc ? 0 : ls.nagrou1);
  if (!st.cnopol_part) nfin2 = 0;
  if (nagroua <= 0 && nfin2 < nagroua + 1) return;
  ScopedTimer tm(Timer::enepol1_time);
  const PolarView v(eopt, ff, st, top, chk, ls);
  const Level lv{x, eelec, pm1, pm2, st.natpol.base(), st.agroup.base(), &st.dmumax(0), st.ntype.base()};
  const int64_t ltot = pad_length(grp.ncharge_tot, run.n_vec_length);
  const int64_t lopt = st.length_optimal;
  const double* rv1 = st.rvwalc1.base();
  const double* rv2 = st.rvwalc2.allocated() ? st.rvwalc2.base() : nullptr;
  const double* qe = st.qe.base();
  // The atoms (the sites 1..nagroua, then the atoms without a dipole, with their
  // charge-field rows only) in runs of about equal row length, and the sites of the
  // pseudo-particles after them, dealt as units cut for the work alone; each unit adds
  // into a column of its own, the columns go into the team's first column in unit
  // order, and the units' energies and virials are added in unit order: the same bits
  // on any team, one thread included.
  const int32_t nt = team();
  const int32_t nowner = std::max(st.nato - nagroua, 0);
  const int32_t nunit = unit_count(nagroua + nowner, nt, units_per_thread);
  const int32_t* natpol = st.natpol.base();
  const std::vector<int32_t> runs = dealt_cost_bounds(1, nagroua + nowner, nunit, [&](int32_t i) {
    const int32_t n = i <= nagroua ? natpol[i] : i;
    return std::max(ls.nlimite(2, n), 0) + (i <= nagroua ? std::max(ls.nlimita(2, n), 0) : 0);
  });
  UnitColumns& units = pass_columns();
  units.shape(nunit, lopt, nt);
  UnitDealer dealer(nunit);
  std::vector<double> esums(static_cast<size_t>(nunit), 0.0), vsums(esums);
  ParticleUnits pu;
  ready_particle_units(ff, st, ls, nfin2, nt, pu);
  const SitePass sites{1, nagroua, true, true, false, true, true};
#pragma omp parallel num_threads(nt)
  {
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
      double* col = units.open(u, 0, lopt, column(gr, lopt));
      double esum = 0.0, vsum = 0.0;
      auto atom_kernels = [&](int32_t n, bool dipole) {
        gescor(v, n, 1, ls.nlimite, ls.nlimite_index, field_rows(ls), qe, x, pm1, col, vsum);
        grade2(v, n, 2, ls.nlimite, ls.nlimite_index, field_rows(ls), qe, dlim, x, pm1, col, vsum);
        if (!dipole) return;
        with_atom_rows(ls, [&](auto form) {
          using F = decltype(form);
          gdamp<F>(v, n, 1, ls.maxnb_pol_aa, ls.nlimita, ls.nlimita_index, dipole_rows(ls), rv1, x, pm1, col, vsum);
          grade1<F>(v, n, 2, ls.maxnb_pol_aa, ls.nlimita, ls.nlimita_index, dipole_rows(ls), eopt.rswap,
                    eopt.rpol2, rv1, x, pm1, col, vsum);
        });
      };
      auto flush_atom = [&] { flush_site(col); };
      const int32_t i0 = runs[static_cast<size_t>(u)], i1 = runs[static_cast<size_t>(u) + 1] - 1;
      for (int32_t i = i0; i <= std::min(i1, nagroua); ++i) visit_site(lv, sites, i, esum, atom_kernels, flush_atom);
      for (int32_t i = std::max(i0, nagroua + 1); i <= i1; ++i) visit_owner(lv, i, atom_kernels, flush_atom);
      esums[static_cast<size_t>(u)] = esum;
      vsums[static_cast<size_t>(u)] = vsum;
      units.close(u);
    }
    units.add_into(gr, 0, lopt);
    if (nfin2 >= nagroua + 1) {
      double* g1 = gr1.base() + 1;
      double* g2 = gr2.allocated() ? gr2.base() + 1 : nullptr;
      particle_units(
          lv, {nagroua + 1, nfin2, true, true, true, true, false}, st, grp, ltot, pu, gr,
          [&](int32_t n, double* col, double& vsum, double* const* q) {
            gdamp<WordPairs>(v, n, 1, ls.maxnb_pol_pp, ls.nlimita_pp, ls.nlimita_pp_index, ls.nbalpha_pp, rv2, x,
                             pm1, col, vsum);
            grade1<WordPairs>(v, n, 2, ls.maxnb_pol_pp, ls.nlimita_pp, ls.nlimita_pp_index, ls.nbalpha_pp,
                              eopt.rpol2, eopt.rpol2, rv2, x, pm1, col, vsum);
            grade2s1(eopt, ff, st, chk, grp, ls, n, 2, dlim1, x, ltot, q[0], q[1], q[2], col, vsum);
          },
          [&] {
            flush_site(g1);
            if (eopt.clim1 && g2) {
              g2[local.n111 - 1] -= local.g1;
              g2[local.n112 - 1] -= local.g2;
              g2[local.n113 - 1] -= local.g3;
            }
          });
    }
  }
  for (size_t t = 0; t < esums.size(); ++t) {
    virt += vsums[t];
    epold += esums[t];
  }
  for (size_t t = 0; t < pu.esums.size(); ++t) {
    virt += pu.vsums[t];
    epold += pu.esums[t];
  }
  epold *= C;
}

void direct_polar_gradient(const PolarGradientView& w, const PolarFrame& f, bool all_pairs) {
  const EnergyOptions& eopt = w.eopt;
  const ForceFieldState& ff = w.ff;
  const StructureState& st = w.st;
  const ListState& ls = w.ls;
  const double* x = f.x;
  const double* pm1 = f.pm1;
  double* gr = f.gr;
  double& epold = f.ep;
  double& virt = f.virt;
  const PolarView v(eopt, ff, st, w.top, w.chk, ls);
  const Level lv{x, f.eelec, pm1, f.pm2, st.natpol.base(), st.agroup.base(), &st.dmumax(0), st.ntype.base()};
  const int32_t nagroua = ff.nagroua;
  const int32_t N = ff.nnate;
  const int32_t M = nagroua;
  const int32_t L = std::max(eopt.length_block, 1), V = w.run.n_vec_length;
  const int32_t nblock = N < L ? 1 : N / L + (N % L != 0);
  const int32_t size_block = N / nblock + 1;
  const int64_t loc_nnate = N == 0 ? V : pad_length(N / nblock, V);
  const int32_t nblock_a = M < L ? 1 : M / L + (M % L != 0);
  const int32_t size_block_a = M / nblock_a + 1;
  const int32_t loc_nagroua = static_cast<int32_t>(M < L ? pad_length(M, V) : pad_length(L, V));
  const int64_t lopt = st.length_optimal;
  const double* rv1 = st.rvwalc1.base();
  const double* rvf = st.rvwalc1_full.base();
  const double* qe = st.qe.base();
  // Sites of the atoms: the damped pairs of the innermost shells, the dipole-dipole
  // pairs and the excluded pairs; an atom without a dipole has only its charge-field
  // rows.
  auto atom_kernels = [&](double* col, double& vsum, int32_t i, bool dipole) {
    gescor(v, i, 1, ls.nlimite, ls.nlimite_index, field_rows(ls), qe, x, pm1, col, vsum);
    if (!dipole) return;
    with_atom_rows(ls, [&](auto form) {
      gdamp<decltype(form)>(v, i, 1, ls.maxnb_pol_aa, ls.nlimita, ls.nlimita_index, dipole_rows(ls), rv1, x, pm1,
                            col, vsum);
    });
    if (!all_pairs) {
      grade1c_exc(v, i, x, pm1, vsum, col);
    } else if (!eopt.celectric_pol) {
      for (int32_t ib = 1; ib <= nblock_a; ++ib) {
        const int32_t i0 = i + 1 + (ib - 1) * size_block_a;
        if (i0 > M) break;
        grade1c(v, i, loc_nagroua, i0, std::min(i + ib * size_block_a, M), x, pm1, vsum, col);
      }
      grade1c_exc(v, i, x, pm1, vsum, col);
    } else {
      with_atom_rows(ls, [&](auto form) {
        grade1<decltype(form)>(v, i, 2, ls.maxnb_pol_aa, ls.nlimita, ls.nlimita_index, dipole_rows(ls), eopt.rswap,
                               eopt.rpol2, rv1, x, pm1, col, vsum);
      });
    }
    grade2c_exc(v, i, vsum, rvf, col);
  };
  // The atom sites in runs of about equal cost (the later partners of the
  // dipole-dipole pairs, every charge with the direct sums) dealt as units, each with
  // its own gradient column, energy and virial, added in unit order; the sites of the
  // pseudo-particles after them, per thread, added in thread order. The atoms that
  // are not polarizable (atoms nagroua + 1 .. nato) follow the sites as items
  // nsite + 1 .. nsite + nowner of the units: their charge-field rows.
  const int32_t nt = team();
  const int32_t nsite = all_pairs ? nagroua : (ff.dom_nagroua > 0 ? ff.dom_nagroua : nagroua);
  const int32_t nowner = std::max(st.nato - nagroua, 0);
  const int32_t nunit = unit_count(nsite + nowner, nt, units_per_thread);
  const std::vector<int32_t> runs = dealt_cost_bounds(
      1, nsite + nowner, nunit, [&](int32_t i) { return all_pairs && i <= nsite ? M - i + N : 0; });
  UnitColumns& units = pass_columns();
  units.shape(nunit, lopt, nt);
  UnitDealer dealer(nunit);
  std::vector<double> esums(static_cast<size_t>(nunit), 0.0), vsums(esums);
  ParticleUnits pu;
  ready_particle_units(ff, st, ls, f.nfin2, nt, pu);
  const SitePass atoms_pass{1, nsite, false, false, false, true, true};
  const SitePass charges_pass{1, nsite, false, false, false, false, false};
#pragma omp parallel num_threads(nt)
  {
    std::vector<double> gtx, gty, gtz;
    if (all_pairs) gtx.resize(loc_nnate), gty.resize(loc_nnate), gtz.resize(loc_nnate);
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
      double* col = units.open(u, 0, lopt, column(gr, lopt));
      double esum = 0.0, vsum = 0.0;
      auto flush = [&] { flush_site(col); };
      const int32_t i0 = runs[static_cast<size_t>(u)], i1 = runs[static_cast<size_t>(u) + 1] - 1;
      auto kernels = [&](int32_t n, bool dipole) { atom_kernels(col, vsum, n, dipole); };
      for (int32_t i = i0; i <= std::min(i1, nsite); ++i) visit_site(lv, atoms_pass, i, esum, kernels, flush);
      for (int32_t i = std::max(i0, nsite + 1); i <= i1; ++i) visit_owner(lv, nagroua + i - nsite, kernels, flush);
      // Charge passes: the charged sites in blocks, the unit's gradient of them
      // gathered and scattered once per block.
      for (int32_t ib = 1; all_pairs && ib <= nblock; ++ib) {
        const int32_t j0 = (ib - 1) * size_block + 1;
        const int32_t j1 = ib == nblock ? N : std::min(ib * size_block, N);
        std::fill(gtx.begin(), gtx.end(), 0.0);
        std::fill(gty.begin(), gty.end(), 0.0);
        std::fill(gtz.begin(), gtz.end(), 0.0);
        for (int32_t i = i0; i <= std::min(i1, nsite); ++i)
          visit_site(
              lv, charges_pass, i, esum,
              [&](int32_t n, bool) {
                grade2c(v, n, static_cast<int32_t>(loc_nnate), j0, j1, vsum, rvf, gtx.data(), gty.data(),
                        gtz.data());
              },
              flush);
        scatter_charges(st.natet.base(), j0, j1, gtx, gty, gtz, -1.0, col);
      }
      esums[static_cast<size_t>(u)] = esum;
      vsums[static_cast<size_t>(u)] = vsum;
      units.close(u);
    }
    units.add_into(gr, 0, lopt);
    // The particles' units write columns of their own; their rows follow the atoms'
    // in the first column (their addition waits at a barrier for the atoms').
    particle_sites(w, v, lv, f, pu);
  }
  for (size_t k = 0; k < esums.size(); ++k) {
    epold += esums[k];
    virt += vsums[k];
  }
  for (size_t k = 0; k < pu.esums.size(); ++k) {
    epold += pu.esums[k];
    virt += pu.vsums[k];
  }
}

void screened_polar_gradient(const PolarGradientView& w, const PolarFrame& f, const SweepCoefficients* store) {
  // Ewald real space: the damped pairs of the innermost shells, the screened
  // charge-dipole and dipole-dipole pairs of the outer shell, the site energy in
  // its Ewald form and the sum of |p|² for the self-energy. The reciprocal, excluded
  // and surface parts of the dipoles' energy and gradient come with the long-range
  // assembly. The self-field fmg2·p is already part of pm2: the solver adds it in
  // every sweep.
  const StructureState& st = w.st;
  const ListState& ls = w.ls;
  const double* x = f.x;
  const double* pm1 = f.pm1;
  const double* eelec = f.eelec;
  double* gr = f.gr;
  const PolarView v(w.eopt, w.ff, st, w.top, w.chk, ls);
  const Level lv{x, eelec, pm1, f.pm2, st.natpol.base(), st.agroup.base(), &st.dmumax(0), st.ntype.base()};
  const int32_t nagroua = w.ff.nagroua;
  const int64_t lopt = st.length_optimal;
  const double* qe = st.qe.base();
  const EwaldScreen es(w.eopt, w.ff, w.en);
  const DerivedSlopes slopes(es);
  // The calling thread's records, reached through a reference: the region's threads
  // must all fill and read these, and a thread-local named inside the region would be
  // each thread's own, empty one.
  thread_local ScreenedPartners partners;
  ScreenedPartners& ps = partners;
  ps.ready(v, st.nato);
  // The particles in runs of about equal row length (the sites 1..nagroua, then the
  // atoms without a dipole, which have only their charge-field rows) dealt as units,
  // each with its own gradient column, energies and virial, added in unit order: a
  // thread on a slow core holds the pass up by one small unit, not by a fixed share.
  const int32_t nt = team();
  const int32_t nunit = unit_count(st.nato, nt, units_per_thread);
  // The runs follow from the rows' counts alone: kept by the calling thread while the
  // lists are those they were cut from (their generation and tables), as many atoms,
  // sites and units.
  struct RunsKey {
    int64_t generation = -1;
    const int32_t *ne = nullptr, *na = nullptr;
    int32_t nato = -1, nagroua = -1, nunit = -1;
    bool operator==(const RunsKey&) const = default;
  };
  thread_local RunsKey kept_key;
  thread_local std::vector<int32_t> kept_runs;
  const RunsKey key{ls.list_generation, v.nlimite->base(), v.nlimita->base(), st.nato, nagroua, nunit};
  if (!(key == kept_key)) {
    kept_runs = dealt_cost_bounds(1, st.nato, nunit, [&](int32_t i) {
      return std::max((*v.nlimite)(3, i), 0) + (i <= nagroua ? std::max((*v.nlimita)(3, i), 0) : 0);
    });
    kept_key = key;
  }
  const std::vector<int32_t>& runs = kept_runs;
  UnitColumns& units = pass_columns();
  units.shape(nunit, lopt, nt);
  UnitDealer dealer(nunit);
  std::vector<double> esums(static_cast<size_t>(nunit), 0.0), vsums(esums), ssums(esums);
  ParticleUnits pu;
  ready_particle_units(w.ff, st, ls, f.nfin2, nt, pu);
  const SitePass sites{1, nagroua, false, false, false, false, true};
  // The inverse of the saturation law at the polarizable sites' dipoles, for their
  // energies (zero at the others, which add none). It is the exact inverse: with it the
  // energy is stationary in the dipoles of the solver's saturation law, so that the
  // gradient is its derivative. The Newton steps of a site take some tens of divisions
  // one after the other, and those of a block of sites are formed together. In the
  // calling thread's room, which the region's threads share.
  thread_local std::vector<double> law_room;
  std::vector<double>& law = law_room;
  law.resize(static_cast<size_t>(std::max(nagroua, 0)));
  double* law_y = law.data();
  constexpr int32_t law_block = 16 * langevin_lanes;
#pragma omp parallel num_threads(nt)
  {
#pragma omp for schedule(static) nowait
    for (int32_t b0 = 1; b0 <= nagroua; b0 += law_block) {
      const int32_t b1 = std::min(nagroua, b0 + law_block - 1);
      double law_x[law_block];
      for (int32_t i = b0; i <= b1; ++i) {
        const double* p = pm1 + 3 * i - 3;
        law_x[i - b0] = polarizable(st.agroup(i)) ? std::sqrt(dot(p, p)) / st.dmumax(st.ntype(i)) : 0.0;
      }
      langevin_inverse_many(b1 - b0 + 1, law_x, law_y + b0 - 1);
    }
    // fill_partners ends with the barrier after which the units read the inverses.
    fill_partners(v, st.nato, nagroua, x, qe, pm1, ps);
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
      double* col = units.open(u, 0, lopt, column(gr, lopt));
      double esum = 0.0, vsum = 0.0, ssum = 0.0;
      // The atoms' sites, then the charge-field rows of the atoms without a dipole.
      auto kernels = [&](int32_t i, bool dipole) {
        if (store && i >= store->first && i <= store->last) {
          if (store->coef.single)
            (v.wide ? stored_row<WidePairs, float> : stored_row<PackedPairs, float>)(ps, *store, slopes, i, col, vsum);
          else
            (v.wide ? stored_row<WidePairs, double> : stored_row<PackedPairs, double>)(ps, *store, slopes, i, col, vsum);
        } else {
          screened_rows(v, es, ps, i, 3, dipole, col, vsum);
        }
        if (!dipole) return;
        const double* p = pm1 + 3 * i - 3;
        ssum += dot(p, p);
        esum += site_energy_ewald(st.agroup(i), st.dmumax(st.ntype(i)), eelec + 3 * i - 3, p, law_y[i - 1]);
      };
      auto flush = [&] { flush_site(col); };
      const int32_t i0 = runs[static_cast<size_t>(u)], i1 = runs[static_cast<size_t>(u) + 1] - 1;
      for (int32_t i = i0; i <= std::min(i1, nagroua); ++i) visit_site(lv, sites, i, esum, kernels, flush);
      for (int32_t i = std::max(i0, nagroua + 1); i <= i1; ++i) visit_owner(lv, i, kernels, flush);
      esums[static_cast<size_t>(u)] = esum;
      vsums[static_cast<size_t>(u)] = vsum;
      ssums[static_cast<size_t>(u)] = ssum;
      units.close(u);
    }
    // Each thread adds its block of rows of the units' columns, in unit order, as the
    // units close: a thread out of units adds the closed ones while the last still run.
    units.add_closed_into(gr, lopt);
    // The particles' units write columns of their own; their rows follow the atoms'
    // in the first column (their addition waits at a barrier for the atoms').
    particle_sites(w, v, lv, f, pu);
  }
  double self = 0.0;
  for (size_t t = 0; t < esums.size(); ++t) {
    f.ep += esums[t];
    f.virt += vsums[t];
    self += ssums[t];
  }
  for (size_t k = 0; k < pu.esums.size(); ++k) {
    f.ep += pu.esums[k];
    f.virt += pu.vsums[k];
  }
  w.en.eself1 = -0.5 * C * w.en.fmg2 * self;
}

void enepol2(const LongRangeField& field, const EnergyOptions& eopt, const RunState& run, const ForceFieldState& ff,
             const StructureState& st, const Topology& top, const CheckedSettings& chk, const GroupState& grp,
             const ListState& ls, const PolarizationState& pol, EnergyState& en, const double* x, const double* eelec,
             const double* pm1, double* pm2, double& eqold, double& edold, double& epold, double& virt,
             double* gr, Array<double>& gr1, Array<double>& gr2, TreeState& tr, FmmState& fs) {
  if (ff.cnopol) return;
  Array<double>& gpp = eopt.clim1 ? gr2 : gr1;
  double* gr_pp = gpp.allocated() ? gpp.base() + 1 : nullptr;
  en.eself1 = 0.0;
  const int32_t nagroua = ff.nagroua;
  if (nagroua <= 0 && ls.nagrou2 < nagroua + 1) return;
  ScopedTimer tm(Timer::enepol2_time);
  const int32_t nfin2 = st.cnopol_part ? ls.nagrou2 : 0;
  const PolarGradientView w{eopt, run, ff, st, top, chk, grp, ls, pol, en, tr, fs};
  field.polar_gradient(w, PolarFrame{x, eelec, pm1, pm2, gr, gr_pp, nfin2, eqold, edold, epold, virt});
  if (eopt.clim1 && field.remainder() == Remainder::field) {
    const double* p2 = pol.p2.base() + 1;
    for (int64_t c = 0; c < 3 * static_cast<int64_t>(ls.nagrou2); ++c) pm2[c] -= p2[c];
  } else if (eopt.clim1) {
    const double* p1 = pol.p1.base() + 1;
    for (int64_t c = 0; c < 3 * static_cast<int64_t>(ls.nagrou2); ++c) pm2[c] = pm1[c] - p1[c];
  }
  epold = (epold - 0.5 * pol.epij) * C;
}

}  // namespace quendar
