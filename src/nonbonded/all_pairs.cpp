// Let the cost model vectorise the pair loops (no change to the arithmetic).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("vect-cost-model=dynamic")
#endif
#include "base/padding.hpp"
#include "nonbonded/all_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/work_units.hpp"
#include "forcefield/mtor_rep.hpp"
#include "nonbonded/pair_math.hpp"
#include "state/constants.hpp"

namespace quendar {

// Scatters a row's partner gradients through ntable, which holds 1-based atom numbers; the first
// partner is entry ni + 1. The loop is scalar and adds, so an atom that appears twice receives
// both contributions.
void reduc_gr_table(int32_t ni, int32_t loc_nfin, const int32_t* ntable, int32_t,
                    const double* dtemp1, const double* dtemp2, const double* dtemp3,
                    double* gr) {
  for (int32_t m = 0; m < loc_nfin; ++m) {
    double* g = gr + 3 * ntable[ni + 1 + m] - 3;
    g[0] += dtemp1[m];
    g[1] += dtemp2[m];
    g[2] += dtemp3[m];
  }
}

// The counterpart for partners that are simply the first nlast atoms: no table is needed, and the
// three component arrays are interleaved into gr.
void reduc_gr(int32_t nlast, int32_t, const double* dtemp1, const double* dtemp2,
              const double* dtemp3, double* gr) {
  for (int32_t m = 0; m < nlast; ++m) {
    gr[3 * m] += dtemp1[m];
    gr[3 * m + 1] += dtemp2[m];
    gr[3 * m + 2] += dtemp3[m];
  }
}

namespace {

// Per-thread energy and virial sums, added in thread order after the region.
struct Sums {
  // Three values per slot. A slot is a thread or a unit of work, as the caller chooses; with one
  // slot per unit the order of addition does not depend on which thread took the unit.
  std::vector<double> v;
  explicit Sums(int32_t nt) : v(3 * static_cast<size_t>(nt), 0.0) {}
  // Overwrites the slot, so a slot must be written once, with finished sums.
  void put(int32_t t, double a, double b, double c) {
    v[3 * t] = a;
    v[3 * t + 1] = b;
    v[3 * t + 2] = c;
  }
  double sum(int32_t k) const {
    double s = 0.0;
    for (size_t t = 0; t < v.size() / 3; ++t) s += v[3 * t + k];
    return s;
  }
};

// Row of a site against the sites before it (coordinates and charges contiguous):
// stores -d·F of every partner in fx/fy/fz (adds it there when Add) and returns the
// row's sums. w[m] is the partner's weight (a zero weight drops the pair), c[m] its
// dispersion coefficient (null: Coulomb only). qi carries no Coulomb factor; energies
// come back without it.
struct Row {
  // eq lacks the Coulomb factor while vir already contains it, so the caller scales eq alone. fx,
  // fy and fz are the gradient on the row's own site.
  double eq = 0.0, ed = 0.0, vir = 0.0, fx = 0.0, fy = 0.0, fz = 0.0;
};
// With Add the partner buffers must hold zeros or earlier rows' sums on entry; without it they are
// overwritten and may hold anything. Either way only the first n entries are touched.
template <bool Add>
Row row(int32_t n, double xi, double yi, double zi, double rvi, double qi, const double* vx,
        const double* vy, const double* vz, const double* rv, const double* q,
        const double* w, const double* c, double* fx, double* fy, double* fz) {
  Row o;
  double seq = 0.0, sed = 0.0, svir = 0.0, gx = 0.0, gy = 0.0, gz = 0.0;
  const double fac = constants::coulomb;
#pragma omp simd reduction(+ : seq, sed, svir, gx, gy, gz)
  for (int32_t m = 0; m < n; ++m) {
    const double dx = xi - vx[m], dy = yi - vy[m], dz = zi - vz[m];
    // The soft-core terms of both sites are added to the squared distance, so y is the inverse of
    // the softened separation and the derivative below is taken with respect to that.
    const double r2 = dx * dx + dy * dy + dz * dz + rvi + (rv ? rv[m] : 0.0);
    const double y = frsqrt(r2), y2 = y * y;
    // The weight is only a switch: 0.5 counts a pair as fully as 1. Selecting instead of
    // multiplying also keeps a non-finite value of a dropped pair out of the sums.
    const bool on = w[m] != 0.0;
    const double qr = qi * q[m] * y;
    const double ed = c ? c[m] * y2 * y2 * y2 : 0.0;
    const double s = 6.0 * ed + fac * qr;  // -R·dE/dR
    // Gradient over separation. For c = 64, no charge, no softening and a distance of 2 along x:
    // y2 = 0.25, ed = 1, s = 6, f = -1.5, so the row's site gets -3 and the partner +3.
    const double f = on ? -s * y2 : 0.0;
    seq += on ? qr : 0.0;
    sed += on ? ed : 0.0;
    svir += on ? s : 0.0;
    if constexpr (Add) {
      fx[m] -= dx * f;
      fy[m] -= dy * f;
      fz[m] -= dz * f;
    } else {
      fx[m] = -dx * f;
      fy[m] = -dy * f;
      fz[m] = -dz * f;
    }
    gx += dx * f;
    gy += dy * f;
    gz += dz * f;
  }
  o.eq = seq;
  o.ed = sed;
  o.vir = svir;
  o.fx = gx;
  o.fy = gy;
  o.fz = gz;
  return o;
}

// One pair of the same kind, removed again: the excluded pairs of the sums above.
Row one(double dx, double dy, double dz, double r2, double qiqj, double c) {
  const double y = frsqrt(r2), y2 = y * y;
  const double qr = qiqj * y, ed = c * y2 * y2 * y2;
  const double s = 6.0 * ed + constants::coulomb * qr;
  const double f = -s * y2;
  Row o;
  o.eq = qr;
  o.ed = ed;
  o.vir = s;
  o.fx = dx * f;
  o.fy = dy * f;
  o.fz = dz * f;
  return o;
}

// Every atom pair is summed first and the excluded ones are subtracted afterwards, which keeps the
// exclusion test out of the vector loop. The gradient is gathered per unit of rows and merged into
// gr at the end.
void standard(const PairTables& pt, const StructureState& st, const Topology& top,
              const RunState& run, EnergyState& en, const double* x, double& eqc,
              double& ephob, double* gr) {
  const int32_t n = st.nato;
  if (n < 1) return;
  const int32_t nlfin = static_cast<int32_t>(pad_length(n, run.n_vec_length));
  std::vector<double> vecx(static_cast<size_t>(nlfin)), vecy(vecx.size()), vecz(vecx.size());
  const int32_t nt = team();
  const double* q = st.qq.base() + 1;
  const pairs::PerAtom soft(st.rvwalc1, n);
  const double* rv = soft.b + 1;
  const double* ec = st.ecor.base() + 1;
  const int32_t* ty = st.ntype.base() + 1;
  const double* ceps = pt.ceps.base();
  const int64_t lopt = st.length_optimal;
  const auto& nmexcv = top.nmexcv;
  const auto& naexcv = top.naexcv;
  const bool excl = nmexcv.allocated() && naexcv.allocated();
  // Rows from the highest atom down, each against the atoms below it, in runs of about
  // equal pair counts dealt as units; a unit touches the atoms up to its first row.
  const int32_t nunit = unit_count(n, nt, units_per_thread);
  // Row k is atom n - 1 - k (0-based) and has that many partners, which is also its cost. For n =
  // 5 the rows hold 4, 3, 2, 1 and 0 pairs.
  const std::vector<int32_t> rows = dealt_cost_bounds(0, n - 1, nunit, [&](int32_t k) { return n - 1 - k; });
  UnitColumns& units = pass_columns();
  units.shape(nunit, lopt, nt);
  UnitDealer dealer(nunit);
  // One slot per unit, not per thread, since units are handed out as threads become free.
  Sums sums(nunit);

#pragma omp parallel num_threads(nt)
  {
    // The coordinates as contiguous components first, in the same region.
#pragma omp for schedule(static)
    for (int32_t i = 0; i < n; ++i) {
      vecx[static_cast<size_t>(i)] = x[3 * i];
      vecy[static_cast<size_t>(i)] = x[3 * i + 1];
      vecz[static_cast<size_t>(i)] = x[3 * i + 2];
    }
    const int32_t me = omp_get_thread_num();
    // The unit's rows add their partners' gradient into fx/fy/fz (contiguous, in the
    // vector loop itself), moved into the column once per unit.
    std::vector<double> buf(4 * static_cast<size_t>(nlfin), 0.0);
    double* fx = buf.data();
    double* fy = fx + nlfin;
    double* fz = fy + nlfin;
    double* cj = fz + nlfin;
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
      const int32_t k0 = rows[static_cast<size_t>(u)], k1 = rows[static_cast<size_t>(u) + 1] - 1;
      // The unit's highest atom is n - 1 - k0, so n - k0 atoms are enough. With n = 5 and k0 = 1
      // the rows start at atom 3 and the column holds 12 values for atoms 0 to 3.
      double* g = units.open(u, 0, 3 * static_cast<int64_t>(n - k0), gr + me * lopt);
      double seq = 0.0, sed = 0.0, svir = 0.0;
      for (int32_t k = k0; k <= k1; ++k) {
        const int32_t i = n - 1 - k;  // 0-based row
        if (ec[i] == 0.0) continue;
        // Coefficients are stored by type pair at 200 * type + type. Gathering them into cj first
        // leaves the row loop with contiguous reads only.
        const double* ci = ceps + 200 * ty[i];
#pragma omp simd
        for (int32_t j = 0; j < i; ++j) cj[j] = ci[ty[j]];
        Row r = row<true>(i, vecx[static_cast<size_t>(i)], vecy[static_cast<size_t>(i)],
                          vecz[static_cast<size_t>(i)], rv[i], q[i], vecx.data(), vecy.data(),
                          vecz.data(), rv, q, ec, cj, fx, fy, fz);
        seq += r.eq;
        sed += r.ed;
        svir += r.vir;
        double gx = r.fx, gy = r.fy, gz = r.fz;
        if (excl) {
          const int32_t a = i + 1;
          for (int32_t e = 1; e <= nmexcv(a); ++e) {
            const int32_t b = naexcv(e, a) - 1;
            // Only partners below i were in this row, so a pair listed from both ends is removed
            // once. Partners of zero weight were never added and must not be subtracted.
            if (b >= i || ec[b] == 0.0) continue;
            const double dx = vecx[static_cast<size_t>(i)] - vecx[static_cast<size_t>(b)];
            const double dy = vecy[static_cast<size_t>(i)] - vecy[static_cast<size_t>(b)];
            const double dz = vecz[static_cast<size_t>(i)] - vecz[static_cast<size_t>(b)];
            const Row o = one(dx, dy, dz, dx * dx + dy * dy + dz * dz + rv[i] + rv[b],
                              q[i] * q[b], ci[ty[b]]);
            seq -= o.eq;
            sed -= o.ed;
            svir -= o.vir;
            // The signs are reversed for removal: the row's atom loses o, and the partner, which
            // had received minus o, gets it back.
            gx -= o.fx;
            gy -= o.fy;
            gz -= o.fz;
            g[3 * b] += o.fx;
            g[3 * b + 1] += o.fy;
            g[3 * b + 2] += o.fz;
          }
        }
        g[3 * i] += gx;
        g[3 * i + 1] += gy;
        g[3 * i + 2] += gz;
      }
      // The partners of the unit's rows: the atoms below its first row.
      const int32_t below = k0 <= k1 ? n - 1 - k0 : 0;
      // For n = 5 and k0 = 1 the partners are atoms 0 to 2, so three entries are moved; an empty
      // unit moves none.
      reduc_gr(below, n, fx, fy, fz, g);
      // The buffers outlive the unit and the next one adds to them, so what has just been moved
      // must be cleared or it would be counted again. Entries from below onwards were not written.
      std::fill(fx, fx + below, 0.0);
      std::fill(fy, fy + below, 0.0);
      std::fill(fz, fz + below, 0.0);
      sums.put(u, seq, sed, svir);
      units.close(u);
    }
    units.add_into(gr, 0, 3 * static_cast<int64_t>(n));
  }
  // The Coulomb factor once on this call's sum (not on what the caller had already
  // accumulated).
  eqc += constants::coulomb * sums.sum(0);
  ephob += sums.sum(1);
  // The row sums hold -R·dE/dR, hence the subtraction: pstres collects +R·dE/dR.
  en.pstres(1, 1) -= sums.sum(2);
}

// Coulomb of the field charges over the charged sites, from their contiguous copies.
void field_charges(const SiteCounts& sc, const StructureState& st, const Topology& top,
                   EnergyState& en, double& eqc, double* gr) {
  const int32_t ns = sc.nnate;
  if (ns < 2) return;
  const double* sx = st.xe_full.base() + 1;
  const double* sy = st.ye_full.base() + 1;
  const double* sz = st.ze_full.base() + 1;
  const double* sq = st.qe_full.base() + 1;
  const double* srv = st.rvwalc1_full.allocated() ? st.rvwalc1_full.base() + 1 : nullptr;
  const int32_t* natet = st.natet.base();
  const double* ec = st.ecor.base();
  const int64_t lopt = st.length_optimal;
  const auto& nmexcv = top.nmexcv;
  const auto& naexcv = top.naexcv;
  const auto& neq_e = top.neq_e;
  const bool excl = nmexcv.allocated() && naexcv.allocated();
  const int32_t nt = team();
  // Weight of each site: the weight of its atom.
  std::vector<double> ws(static_cast<size_t>(ns));
  // Weights are copied into site order so that the row loop can read them contiguously.
  for (int32_t k = 0; k < ns; ++k) ws[static_cast<size_t>(k)] = ec[natet[k + 1]];
  Sums sums(nt);

#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    // gr holds one column of lopt values per thread. The contributions are left spread over these
    // columns, so their sum is the gradient.
    double* g = gr + me * lopt;
    std::vector<double> buf(3 * static_cast<size_t>(ns));
    double* fx = buf.data();
    double* fy = fx + ns;
    double* fz = fy + ns;
    // Sums are per thread here, and the static schedule fixes which rows each thread adds.
    double seq = 0.0, svir = 0.0;
#pragma omp for schedule(static, 1)
    for (int32_t k = 0; k < ns - 1; ++k) {
      const int32_t a = natet[k + 1];
      if (ec[a] == 0.0) continue;
      const int32_t m0 = k + 1, nm = ns - m0;
      // The null coefficient pointer switches dispersion off. The buffers are overwritten for each
      // row, so they need no clearing between rows.
      Row r = row<false>(nm, sx[k], sy[k], sz[k], srv ? srv[k] : 0.0, sq[k], sx + m0, sy + m0, sz + m0,
                         srv ? srv + m0 : nullptr, sq + m0, ws.data() + m0, nullptr, fx, fy, fz);
      // Site k is entry k + 1 of natet, so its first partner is entry k + 2, which the offset k +
      // 1 selects.
      reduc_gr_table(k + 1, nm, natet, 0, fx, fy, fz, g);
      seq += r.eq;
      svir += r.vir;
      double gx = r.fx, gy = r.fy, gz = r.fz;
      if (excl) {
        for (int32_t e = 1; e <= nmexcv(a); ++e) {
          const int32_t b = naexcv(e, a);
          // neq_e gives the 1-based site of an atom; an entry of 0 becomes -1 here and means the
          // atom carries no charged site, so there is nothing to remove.
          const int32_t m = neq_e(b) - 1;
          // The row holds later sites only, while this test compares atom numbers: sites must
          // follow the order of their atoms for the two to select the same pairs.
          if (b < a || m < 0 || ec[b] == 0.0) continue;
          const double dx = sx[k] - sx[m], dy = sy[k] - sy[m], dz = sz[k] - sz[m];
          const double r2 =
              dx * dx + dy * dy + dz * dz + (srv ? srv[k] + srv[m] : 0.0);
          const Row o = one(dx, dy, dz, r2, sq[k] * sq[m], 0.0);
          seq -= o.eq;
          svir -= o.vir;
          gx -= o.fx;
          gy -= o.fy;
          gz -= o.fz;
          g[3 * b - 3] += o.fx;
          g[3 * b - 2] += o.fy;
          g[3 * b - 1] += o.fz;
        }
      }
      g[3 * a - 3] += gx;
      g[3 * a - 2] += gy;
      g[3 * a - 1] += gz;
    }
    sums.put(me, seq, 0.0, svir);
  }
  eqc += constants::coulomb * sums.sum(0);
  en.pstres(1, 1) -= sums.sum(2);
}

}  // namespace

// Classic force fields take precedence over the field-charge form. The field-charge route computes
// Coulomb alone and leaves ephob unchanged.
void enevdwc2(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
              const Topology& top, const RunState& run, EnergyState& en, const double* x,
              double& eqc, double& ephob, double* gr) {
  if (eopt.cffm_classic)
    enevdwc4(ff, st, top, en, x, eqc, ephob, gr);
  else if (eopt.celectric)
    field_charges(ff, st, top, en, eqc, gr);
  else
    standard(ff, st, top, run, en, x, eqc, ephob, gr);
}

// Same plan as the other sums, all pairs minus the excluded ones, but scalar and with three van
// der Waals forms. Here the energies contain the Coulomb factor already and the derivative is kept
// as +R·dE/dR.
void enevdwc4(const PairTables& pt, const StructureState& st, const Topology& top,
              EnergyState& en, const double* x, double& eqc, double& ephob, double* gr) {
  const int32_t n = st.nato;
  const pairs::PerAtom soft(st.rvwalc1, n);
  const double* rv = soft.b;
  // Exponent codes 0 and 1 select their own forms; any other value falls back to the 12-6 form,
  // the only one with 1-4 corrections.
  const int32_t form = pt.n_lj_exp == 0 || pt.n_lj_exp == 1 ? pt.n_lj_exp : 12;
  const int64_t lopt = st.length_optimal;
  const auto& nmexcv = top.nmexcv;
  const auto& naexcv = top.naexcv;
  const bool excl = nmexcv.allocated() && naexcv.allocated();
  const int32_t nt = team();
  const std::vector<int32_t> t14 =
      form == 12 ? distinct_14_torsions(st, top) : std::vector<int32_t>{};
  const int32_t n14 = static_cast<int32_t>(t14.size());
  Sums sums(nt);

  // Energy and R·dE/dR of pair (i, j) with separation d, soft-core r2.
  struct Pair {
    double ec, ev, rde;
  };
  auto pair = [&](int32_t i, int32_t j, double r2) {
    // r2 arrives softened, so r is the softened distance and both energy and derivative refer to
    // it.
    const double y2 = 1.0 / r2, y = std::sqrt(y2), r = r2 * y;
    const int64_t ij = 200 * st.ntype(i) + st.ntype(j);
    const double w = st.ecor(i) * st.ecor(j);
    const double rvw = pt.rvw(ij), cox = pt.coxp(ij);
    const double ec = constants::coulomb * st.qq(i) * st.qq(j) * y;
    double ev = 0.0, rdev = 0.0;
    if (form == 12) {
      const double u6 = std::pow(rvw * y, 6.0), u12 = u6 * u6;
      // The energy is zero where r equals rvw; there u6 = u12 = 1 and the derivative term is -6 *
      // w * cox.
      ev = w * cox * (u12 - u6);
      rdev = -6.0 * w * cox * (2.0 * u12 - u6);
    } else {
      // The van der Waals term fades between R = -ceps - 2 and R = -ceps.
      const double xs = (r + pt.ceps(ij) + 2.0) * 0.5;
      const double sv = smooth5_clamped(xs), dsv = 0.5 * dsmooth5_clamped(xs);
      double e0, rde0;
      if (form == 0) {
        // Both exponents come from the table for the type pair, and adamp scales the second power.
        const double n1 = pt.crtor(1, ij), n2 = pt.crtor(2, ij);
        const double u = rvw * y, a = std::pow(u, n1), b = pt.adamp(ij) * std::pow(u, n2);
        e0 = w * cox * (a - b);
        rde0 = -w * cox * (n1 * a - n2 * b);
      } else {
        // Here rvw is divided by the squared distance, so u6 falls as the twelfth power of r. The
        // second term is a screened 1/r, whose R·dE/dR is -(1 + ad * r) times itself.
        const double ad = pt.adamp(ij), u = rvw * y2, u6 = u * u * u * u * u * u;
        const double sc = w * cox * std::exp(-ad * r) * y;
        e0 = u6 + sc;
        rde0 = -(12.0 * u6 + (1.0 + ad * r) * sc);
      }
      ev = e0 * sv;
      // Product rule: without the second part the gradient would not match the energy inside the
      // fading range.
      rdev = rde0 * sv + r * dsv * e0;
    }
    // A 1/R energy has R·dE/dR = -E, so the Coulomb part enters as minus ec.
    return Pair{ec, ev, rdev - ec};
  };

#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    double* g = gr + me * lopt;
    double seq = 0.0, sev = 0.0, svir = 0.0;
    // sgn is 1 to count a pair and -1 to take it out again. Dividing R·dE/dR by r2 gives the
    // factor on d, which points from b to a, so the two atoms get opposite gradients.
    auto apply = [&](int32_t a, int32_t b, const double d[3], double r2, const Pair& q,
                     double sgn) {
      seq += sgn * q.ec;
      sev += sgn * q.ev;
      svir += sgn * q.rde;
      const double f = sgn * q.rde / r2;
      for (int c = 0; c < 3; ++c) {
        g[3 * a - 3 + c] += d[c] * f;
        g[3 * b - 3 + c] -= d[c] * f;
      }
    };
    // d is the plain separation, while the returned square includes both soft-core terms.
    auto sep = [&](int32_t a, int32_t b, double d[3]) {
      for (int c = 0; c < 3; ++c) d[c] = x[3 * a - 3 + c] - x[3 * b - 3 + c];
      return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[a] + rv[b];
    };

    // 1-4 pairs: the all-pairs sum counts them in full; this removes 1/c of it.
#pragma omp for schedule(static, pairs::chunk)
    for (int32_t k = 0; k < n14; ++k) {
      const int32_t t = t14[static_cast<size_t>(k)];
      const int32_t a = st.mtor(1, t), b = st.mtor(4, t);
      double d[3];
      const double r2 = sep(a, b, d);
      const double y2 = 1.0 / r2, y = std::sqrt(y2);
      const int64_t ij = 200 * st.ntype(a) + st.ntype(b);
      // This rv is the table entry of the type pair and hides the soft-core array of the same
      // name, which sep has already used.
      const double rv = pt.rvw(ij), u2 = rv * rv * y2, u6 = u2 * u2 * u2, u12 = u6 * u6;
      const double cv = pt.cor_vdw_14 * pt.coxp(ij);
      // No Coulomb constant appears here, unlike in pair, so cor_elec_14 has to contain it. The
      // sign of both corrections comes from their factors, since apply adds them with 1.
      const Pair q{pt.cor_elec_14 * st.qq(a) * st.qq(b) * y, cv * (u12 - u6), 0.0};
      const double rde = -(q.ec + 6.0 * cv * (2.0 * u12 - u6));
      apply(a, b, d, r2, Pair{q.ec, q.ev, rde}, 1.0);
    }

#pragma omp for schedule(static, 1)
    // Rows get shorter as i grows, so they are dealt one at a time: for n = 5 two threads get 4 +
    // 2 and 3 + 1 pairs.
    for (int32_t i = 1; i < n; ++i) {
      double d[3];
      for (int32_t j = i + 1; j <= n; ++j) {
        const double r2 = sep(i, j, d);
        apply(i, j, d, r2, pair(i, j, r2), 1.0);
      }
      if (excl)
        for (int32_t e = 1; e <= nmexcv(i); ++e) {
          const int32_t j = naexcv(e, i);
          // An exclusion is handled in the row of its lower atom, where the pair was counted, so a
          // list that names it from both ends still removes it once.
          if (j <= i) continue;
          const double r2 = sep(i, j, d);
          apply(i, j, d, r2, pair(i, j, r2), -1.0);
        }
    }
    sums.put(me, seq, sev, svir);
  }
  eqc += sums.sum(0);
  ephob += sums.sum(1);
  // Added, not subtracted: these sums already hold +R·dE/dR.
  en.pstres(1, 1) += sums.sum(2);
}

}  // namespace quendar
