// Comparisons need not raise the floating-point flags (nothing reads them): lets the
// capped pair factors vectorise as selects. The arithmetic itself is unchanged.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "polarization/electric_field.hpp"

#include <omp.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <vector>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/timers.hpp"
#include "base/work_units.hpp"
#include "ewald/dipole_field.hpp"
#include "groupmultipole/group_multipole.hpp"

namespace quendar {

namespace {

// What the damping correction of a site reads, taken once per call.
struct Damping {
  const int32_t* nbvdwe;
  const Array<int64_t>& nlimite_index;
  const double* rv;
  const double* qe;
  const double* ad;
  const int32_t* ty;
  const double* ds;  // image shifts, ds[o..o+2]
  double rmind, dlims;
  Damping(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st, const CheckedSettings& chk,
          const ListState& ls)
      : nbvdwe(ls.nbvdwe.base()),
        nlimite_index(ls.nlimite_index),
        rv(st.rvwalc1.base()),
        qe(st.qe.base()),
        ad(pt.adamp.base()),
        ty(st.ntype.base()),
        ds(ls.dsymp.v.data()),
        rmind(chk.rmind),
        dlims(eopt.dlims) {}

  // Damping weight of the correction: 1 below rmind, the quintic switch over
  // [rmind, rmind + 1/dlims], 0 beyond (and for a NaN argument).
  double wdamp(double s) const { return smooth5_clamped_powers_first((s - rmind) * dlims); }

  // Damping correction of site i over the first n pairs of its charge-field list; the
  // partner data come from the atom arrays (no image when cimage is false).
  void add(int32_t i, int32_t n, const double* x, bool cimage, double d[3]) const {
    const int32_t* nb = nbvdwe + nlimite_index(i);
    const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
    const int32_t ti = 200 * ty[i];
    for (int32_t k = 0; k < n; ++k) {
      const int32_t j = pair_partner(nb[k]), o = pair_image(nb[k]);
      double tx = 0.0, ty3 = 0.0, tz = 0.0;
      if (cimage) {
        tx = ds[o];
        ty3 = ds[o + 1];
        tz = ds[o + 2];
      }
      const double dx = xi - x[3 * j - 3] - tx, dy = yi - x[3 * j - 2] - ty3, dz = zi - x[3 * j - 1] - tz;
      const double s2 = dx * dx + dy * dy + dz * dz + rv[i] + rv[j];
      const double y = frsqrt(s2);
      const double s = s2 * y;
      const double c = -qe[j] * y * y * y * std::exp(-ad[ti + ty[j]] * s2 * s) * wdamp(s);
      d[0] += c * dx;
      d[1] += c * dy;
      d[2] += c * dz;
    }
  }
};

}  // namespace

void electric_field(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
                    const StructureState& st, const CheckedSettings& chk, const ListState& ls,
                    PolarizationState& pol, bool cflag, const double* x, double* eelec) {
  if (eopt.cffm_classic) return;
  ScopedTimer tm(Timer::enevdwc_time);
  std::fenv_t env;
  std::feholdexcept(&env);
  const double drswap = 1.0 / eopt.rswap;
  const int32_t na = sc.dom_nagroua > 0 ? sc.dom_nagroua : sc.nagroua;
  const Damping damp(eopt, pt, st, chk, ls);
  double* esc = pol.esc.base() + 1;
  const double* rv = st.rvwalc1.base();
  const double* qe = st.qe.base();
  const double* ds = ls.dsymp.v.data();
  const int32_t* natpol = st.natpol.base();
  const auto& nlimite = ls.nlimite;
  const auto& nlimite_index = ls.nlimite_index;
  const int32_t* nbvdwe = ls.nbvdwe.base();
#pragma omp parallel num_threads(team())
  {
    std::vector<double> dx, dy, dz, rj, qj;
#pragma omp for schedule(static, 8)
    for (int32_t k = 1; k <= na; ++k) {
      const int32_t i = natpol[k];
      const int32_t n = nlimite(2, i);
      const int32_t* nb = nbvdwe + nlimite_index(i);
      if (static_cast<int32_t>(dx.size()) < n) {
        for (auto* v : {&dx, &dy, &dz, &rj, &qj}) v->resize(static_cast<size_t>(n));
      }
      const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
      for (int32_t m = 0; m < n; ++m) {
        const int32_t j = pair_partner(nb[m]), o = pair_image(nb[m]);
        dx[m] = xi - (x[3 * j - 3] + ds[o]);
        dy[m] = yi - (x[3 * j - 2] + ds[o + 1]);
        dz[m] = zi - (x[3 * j - 1] + ds[o + 2]);
        rj[m] = rv[j];
        qj[m] = qe[j];
      }
      double fx = 0.0, fy = 0.0, fz = 0.0;
      const double rvi = rv[i];
#pragma omp simd reduction(+ : fx, fy, fz)
      for (int32_t m = 0; m < n; ++m) {
        const double s2 = dx[m] * dx[m] + dy[m] * dy[m] + dz[m] * dz[m] + rvi + rj[m];
        const double y = frsqrt(s2);
        const double t = s2 * y * drswap;
        const double c = qj[m] * y * y * y * (t <= 1.0 ? smooth5_clamped_powers_first(t) : 0.0);
        fx += c * dx[m];
        fy += c * dy[m];
        fz += c * dz[m];
      }
      double f[3] = {fx, fy, fz};
      double d[3] = {0.0, 0.0, 0.0};
      if (cflag) {
        damp.add(i, nlimite(1, i), x, true, d);
        for (int c = 0; c < 3; ++c) esc[3 * k - 3 + c] = d[c];
      } else {
        for (int c = 0; c < 3; ++c) d[c] = esc[3 * k - 3 + c];
      }
      for (int c = 0; c < 3; ++c) eelec[3 * k - 3 + c] = f[c] + d[c];
    }
  }
  std::feupdateenv(&env);
}

void electric2(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
               const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
               PolarizationState& pol, const double* x, double* eelec) {
  std::fenv_t env;
  std::feholdexcept(&env);
  const int32_t na = sc.nagroua;
  const int32_t nn = sc.nnate;
  const Damping damp(eopt, pt, st, chk, ls);
  const double* xe = st.xe_full.base() + 1;
  const double* ye = st.ye_full.base() + 1;
  const double* ze = st.ze_full.base() + 1;
  const double* qf = st.qe_full.base() + 1;
  const double* rf = st.rvwalc1_full.base() + 1;
  const double* rv = st.rvwalc1.base();
  double* esc = pol.esc.base() + 1;
  const auto& nmexce = top.nmexce;
  const auto& naexce = top.naexce;
  const auto& nlimite = ls.nlimite;
  // Plain term with the 1/s³ factor capped at s² = 0.1 Å² (its value there).
  auto plain = [](double dx, double dy, double dz, double s2, double q, double f[3], double sign) {
    const double y3 = s2 < 0.1 ? 31.622776601683775 : [&] {
      const double y = frsqrt(s2);
      return y * y * y;
    }();
    const double c = sign * q * y3;
    f[0] += c * dx;
    f[1] += c * dy;
    f[2] += c * dz;
  };
  // Each site's field is its own result: runs of sites dealt as units.
  const int32_t nt = team();
  const int32_t nunit = unit_count(na, nt, units_per_thread);
  UnitDealer dealer(nunit);
#pragma omp parallel num_threads(nt)
  for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
    const Run sites = even_run(na, nunit, u);
    for (int32_t i = sites.i0; i <= sites.i1; ++i) {
      const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
      // Every charge site as one vector loop: the capped factor and the site's own
      // charge (r² = 0, no term) are selects.
      double fx = 0.0, fy = 0.0, fz = 0.0;
      const double rvi = rv[i];
#pragma omp simd reduction(+ : fx, fy, fz)
      for (int32_t j = 0; j < nn; ++j) {
        const double dx = xi - xe[j], dy = yi - ye[j], dz = zi - ze[j];
        const double r2 = dx * dx + dy * dy + dz * dz;
        const double s2 = r2 + rvi + rf[j];
        const double y = frsqrt(s2);
        const double y3f = y * y * y;
        const double y3 = s2 < 0.1 ? 31.622776601683775 : y3f;
        const double c = qf[j] * y3;
        const double cx = c * dx, cy = c * dy, cz = c * dz;
        const bool own = r2 == 0.0;
        fx += own ? 0.0 : cx;
        fy += own ? 0.0 : cy;
        fz += own ? 0.0 : cz;
      }
      double f[3] = {fx, fy, fz};
      for (int32_t k = 1; k <= nmexce(i); ++k) {
        const int32_t j = naexce(k, i) - 1;
        const double dx = xi - xe[j], dy = yi - ye[j], dz = zi - ze[j];
        const double r2 = dx * dx + dy * dy + dz * dz;
        if (r2 == 0.0) continue;
        plain(dx, dy, dz, r2 + rv[i] + rf[j], qf[j], f, -1.0);
      }
      double d[3] = {0.0, 0.0, 0.0};
      damp.add(i, nlimite(1, i), x, false, d);
      for (int c = 0; c < 3; ++c) {
        esc[3 * i - 3 + c] = d[c];
        eelec[3 * i - 3 + c] = f[c] + d[c];
      }
    }
  }
  std::feupdateenv(&env);
}

void electric_field_full(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
                         const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
                         PolarizationState& pol, const EwaldState& ew, const double* x, double* eelec) {
  if (eopt.cffm_classic || sc.cnopol) return;
  ScopedTimer tm(Timer::enefull_time);
  switch (chk.modlong) {
    case 1: electric2(eopt, pt, sc, st, top, chk, ls, pol, x, eelec); break;
    case 3: enepere(eopt, pt, st, chk, ls, ew, sc.nagroua, x, eelec); break;
    case 4: electric_field_fmm_new(eopt, pt, sc, st, top, chk, ls, x, eelec, pol.esc.base() + 1); break;
    default: break;  // tree multipoles: the caller prepared eelec
  }
}

}  // namespace quendar
