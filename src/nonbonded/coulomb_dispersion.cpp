// Let the cost model vectorise the pair loops (no change to the arithmetic).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("vect-cost-model=dynamic")
#endif
#include "nonbonded/coulomb_dispersion.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/timers.hpp"
#include "forcefield/mtor_rep.hpp"
#include "nonbonded/pair_math.hpp"
#include "state/constants.hpp"

namespace quendar {

using pairs::Counts;

namespace {

// Classic Lennard-Jones-type pair: energy and R·dE/dR of the van der Waals part at
// distance r (1/r = y) in the form n_lj_exp selects, before any switch.
struct Vdw {
  double e, rde;
};
// All three forms return R·dE/dR with the energy, so the caller gets the gradient factor by one
// division by r². In the 12-6 form with cfact6 = 2 and r = rvw, u is 1, e is -cox and rde is 0,
// the bottom of the well.
inline Vdw classic_vdw(const PairTables& pt, int32_t form, int64_t ij, double r, double y) {
  const double rvw = pt.rvw(ij), cox = pt.coxp(ij);
  if (form == 0) {
    const double n1 = pt.crtor(1, ij), n2 = pt.crtor(2, ij), ad = pt.adamp(ij);
    const double u = rvw * y, a = std::pow(u, n1), b = ad * std::pow(u, n2);
    return {cox * (a - b), -cox * (n1 * a - n2 * b)};
  }
  if (form == 1) {
    const double ad = pt.adamp(ij);
    // y enters twice, so u6 is rvw⁶/r¹², a twelfth-power wall that cox does not scale. The second
    // term goes as exp(-ad·r)/r, whose R·dE/dR is -(1 + ad·r)·sc.
    const double u = rvw * y * y;
    const double u6 = u * u * u * u * u * u;
    const double sc = cox * std::exp(-ad * r) * y;
    return {u6 + sc, -(12.0 * u6 + (1.0 + ad * r) * sc)};
  }
  const double u = rvw * y, u2 = u * u, u6 = u2 * u2 * u2, u12 = u6 * u6;
  return {cox * (u12 - pt.cfact6 * u6), -6.0 * cox * (2.0 * u12 - pt.cfact6 * u6)};
}

}  // namespace

void enevdwc(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
             const Topology& top, const ListState& ls, const GlobalVars& dom, NonbondedState& nb,
             const double* x, double& eqc, double& ephob, double& virt, double* gr) {
  ScopedTimer tm(Timer::enevdwc_time);
  // The classic form runs over all st.nato atoms and needs top for its 1-4 pairs; dom and nb serve
  // the row kernel alone.
  if (eopt.cffm_classic)
    enevdwc3(eopt, pt, st, top, ls, x, eqc, ephob, virt, gr);
  else
    coulomb_dispersion_rows(eopt, pt, st, ls, dom, nb, x, eqc, ephob, virt, gr);
}

void enevdwc3(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
              const Topology& top, const ListState& ls, const double* x, double& eqc, double& ephob, double& virt,
              double* gr) {
  const int32_t nat = st.nato;
  const pairs::PerAtom soft(st.rvwalc1, nat);
  const double* rv = soft.b;
  // Values of n_lj_exp other than 0 and 1 fall back to the 12-6 form. Form 12 also decides below
  // whether the 1-4 loop has work and whether both terms share one switch.
  const int32_t form = pt.n_lj_exp == 0 || pt.n_lj_exp == 1 ? pt.n_lj_exp : 12;
  const double dlim = 1.0 / eopt.rswap, rlswap = eopt.rpol1 - eopt.rswap;
  const int64_t lopt = st.length_optimal;
  const int32_t nt = team();
  std::vector<double> sums(3 * static_cast<size_t>(nt), 0.0);
  // Each distinct 1-4 pair is corrected once (a pair reached through two torsions of
  // a ring, or already excluded as a 1-3 pair, is not corrected again).
  const std::vector<int32_t> t14 =
      form == 12 ? distinct_14_torsions(st, top) : std::vector<int32_t>{};
  const int32_t n14 = static_cast<int32_t>(t14.size());
  const bool lists = ls.nbvdw.allocated() && nat > 0;

#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    // Each thread writes to its own column, so gr must hold nt columns of length_optimal, and both
    // atoms of a pair can be updated without locks.
    double* g = gr + me * lopt;
    double seq = 0.0, sev = 0.0, svir = 0.0;
    auto add = [&](int32_t a, int32_t b, const double d[3], double f) {
      for (int c = 0; c < 3; ++c) {
        g[3 * a - 3 + c] += d[c] * f;
        g[3 * b - 3 + c] -= d[c] * f;
      }
    };

#pragma omp for schedule(static, pairs::chunk)
    for (int32_t k = 0; k < n14; ++k) {
      const int32_t t = t14[static_cast<size_t>(k)];
      const int32_t a = st.mtor(1, t), b = st.mtor(4, t);
      const double d[3] = {x[3 * a - 3] - x[3 * b - 3], x[3 * a - 2] - x[3 * b - 2],
                           x[3 * a - 1] - x[3 * b - 1]};
      // rv is still the soft-core table here; the rv declared below hides it for the rest of the
      // loop body, so this sum has to come first.
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[a] + rv[b];
      const double y2 = 1.0 / r2, y = std::sqrt(y2);
      // The pair tables hold 200 entries per first type: types 6 and 8 give 1208.
      const int64_t ij = 200 * st.ntype(a) + st.ntype(b);
      const double rv = pt.rvw(ij);
      const double u2 = rv * rv * y2, u6 = u2 * u2 * u2, u12 = u6 * u6;
      const double ec = pt.cor_elec_14 * st.qq(a) * st.qq(b) * y;
      const double cv = pt.cor_vdw_14 * pt.coxp(ij);
      const double ev = cv * (u12 - pt.cfact6 * u6);
      // The sign is turned round here, hence the subtraction from svir and the minus in the call
      // of add. These pairs take neither a switch nor an image shift.
      const double mrde = ec + 6.0 * cv * (2.0 * u12 - pt.cfact6 * u6);  // -R·dE/dR
      seq += ec;
      sev += ev;
      svir -= mrde;
      add(a, b, d, -mrde * y2);
    }

    if (lists) {
      const int32_t* nv = st.natvdw.base();
      const Counts<int32_t> nl(ls.nlimitv);
      const int64_t* ni = ls.nlimitv_index.base();
      const int32_t* nb = ls.nbvdw.base();
      const RowForm rows(ls);
      const double* ds = ls.dsymp.v.data();
#pragma omp for schedule(static, pairs::chunk)
      for (int32_t k = 1; k <= nat; ++k) {
        const int32_t i = nv[k];
        const int32_t n = nl(2, i);
        const int32_t* e = nb + ni[i];
        for (int32_t m = 0; m < n; ++m) {
          // s is the offset of the image's x component in ds. The shift belongs to j, so it is
          // subtracted from x_i - x_j.
          const int32_t j = rows.partner(e, m), s = rows.image(e, m);
          const double d[3] = {x[3 * i - 3] - x[3 * j - 3] - ds[s],
                               x[3 * i - 2] - x[3 * j - 2] - ds[s + 1],
                               x[3 * i - 1] - x[3 * j - 1] - ds[s + 2]};
          const double r2 =
              d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + rv[j];
          const double y = frsqrt(r2), r = r2 * y;
          // A NaN distance drops the pair before it reaches the sums, where a single one would
          // spoil the totals of the whole thread.
          if (std::isnan(r)) continue;
          // Coulomb cut off over the last rswap before rpol1.
          const double xc = (r - rlswap) * dlim;
          // With rpol1 = 10 and rswap = 2, rlswap is 8 and r = 9 gives xc = 0.5. The factor dlim
          // turns the slope in xc into a slope in r.
          const double sc = smooth5_clamped(xc), dsc = dsmooth5_clamped(xc) * dlim;
          const double ec = constants::coulomb * st.qq(i) * st.qq(j) * y;
          const Vdw v = classic_vdw(pt, form, 200 * st.ntype(i) + st.ntype(j), r, y);
          double sv = sc, dsv = dsc;
          // Forms 0 and 1 do not share the Coulomb switch: theirs runs over r/rswap from zero
          // distance. With rswap = 2, r = 1 gives xv = 0.5, and r = 3 leaves no van der Waals
          // part.
          if (form != 12) {
            const double xv = r * dlim;
            sv = xv <= 1.0 ? smooth5_clamped(xv) : 0.0;
            dsv = xv <= 1.0 ? dsmooth5_clamped(xv) * dlim : 0.0;
          }
          // R·dE/dR of the switched pair.
          const double rde = r * dsv * v.e + sv * v.rde + r * dsc * ec - sc * ec;
          seq += ec * sc;
          sev += v.e * sv;
          svir += rde;
          add(i, j, d, rde / r2);
        }
      }
    }
    sums[3 * me] = seq;
    sums[3 * me + 1] = sev;
    sums[3 * me + 2] = svir;
  }
  // The totals are added to what the caller already holds, in thread order, once the region has
  // ended.
  for (int32_t t = 0; t < nt; ++t) {
    eqc += sums[3 * t];
    ephob += sums[3 * t + 1];
    virt += sums[3 * t + 2];
  }
}

}  // namespace quendar
