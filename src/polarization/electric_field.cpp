#include "polarization/electric_field.hpp"

#include <omp.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <vector>

#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "ewald/enepere_standin.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "polarization/pair_math.hpp"
#include "state/partage.hpp"

namespace quendar {

using pol::rsqrt_nr;
using pol::sw5;

namespace {


// Damping weight of the correction: 1 below rmind, the quintic switch over
// [rmind, rmind + 1/dlims], 0 beyond (and for a NaN argument).
inline double wdamp(double s) { return sw5((s - partage.rmind) * partage.dlims); }

// Damping correction of site i over the first n pairs of its charge-field list; the
// partner data come from the atom arrays (no image when cimage is false).
void damping(int32_t i, int32_t n, const double* x, bool cimage, double d[3]) {
  auto& p = partage;
  const int32_t* nb = p.nbvdwe.base() + p.nlimite_index(i);
  const double* rv = p.rvwalc1.base();
  const double* qe = p.qe.base();
  const double* ad = p.adamp.base();
  const int32_t* ty = p.ntype.base();
  const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
  const int32_t ti = 200 * ty[i];
  for (int32_t k = 0; k < n; ++k) {
    const int32_t j = nb[2 * k], o = nb[2 * k + 1];
    double tx = 0.0, ty3 = 0.0, tz = 0.0;
    if (cimage) {
      tx = p.dsymp(o + 1);
      ty3 = p.dsymp(o + 2);
      tz = p.dsymp(o + 3);
    }
    const double dx = xi - x[3 * j - 3] - tx, dy = yi - x[3 * j - 2] - ty3, dz = zi - x[3 * j - 1] - tz;
    const double s2 = dx * dx + dy * dy + dz * dz + rv[i] + rv[j];
    const double y = rsqrt_nr(s2);
    const double s = s2 * y;
    const double c = -qe[j] * y * y * y * std::exp(-ad[ti + ty[j]] * s2 * s) * wdamp(s);
    d[0] += c * dx;
    d[1] += c * dy;
    d[2] += c * dz;
  }
}

}  // namespace

void electric_field(bool cflag, const double* x, double* eelec) {
  auto& p = partage;
  if (p.cffm_classic) return;
  if (perf.c_perfreport) timers_resume(26, "enevdwc_time");
  std::fenv_t env;
  std::feholdexcept(&env);
  const double drswap = 1.0 / p.rswap;
  const int32_t na = partage.dom_nagroua > 0 ? partage.dom_nagroua : p.nagroua;
  double* esc = p.esc.base() + 1;
  const double* rv = p.rvwalc1.base();
  const double* qe = p.qe.base();
#pragma omp parallel num_threads(team())
  {
    std::vector<double> dx, dy, dz, rj, qj;
#pragma omp for schedule(guided, 1)
    for (int32_t k = 1; k <= na; ++k) {
      const int32_t i = p.natpol(k);
      const int32_t n = p.nlimite(2, i);
      const int32_t* nb = p.nbvdwe.base() + p.nlimite_index(i);
      if (static_cast<int32_t>(dx.size()) < n) {
        for (auto* v : {&dx, &dy, &dz, &rj, &qj}) v->resize(static_cast<size_t>(n));
      }
      const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
      for (int32_t m = 0; m < n; ++m) {
        const int32_t j = nb[2 * m], o = nb[2 * m + 1];
        dx[m] = xi - (x[3 * j - 3] + p.dsymp(o + 1));
        dy[m] = yi - (x[3 * j - 2] + p.dsymp(o + 2));
        dz[m] = zi - (x[3 * j - 1] + p.dsymp(o + 3));
        rj[m] = rv[j];
        qj[m] = qe[j];
      }
      double f[3] = {0.0, 0.0, 0.0};
      for (int32_t m = 0; m < n; ++m) {
        const double s2 = dx[m] * dx[m] + dy[m] * dy[m] + dz[m] * dz[m] + rv[i] + rj[m];
        const double y = rsqrt_nr(s2);
        const double t = s2 * y * drswap;
        const double c = qj[m] * y * y * y * (t <= 1.0 ? sw5(t) : 0.0);
        f[0] += c * dx[m];
        f[1] += c * dy[m];
        f[2] += c * dz[m];
      }
      double d[3] = {0.0, 0.0, 0.0};
      if (cflag) {
        damping(i, p.nlimite(1, i), x, true, d);
        for (int c = 0; c < 3; ++c) esc[3 * k - 3 + c] = d[c];
      } else {
        for (int c = 0; c < 3; ++c) d[c] = esc[3 * k - 3 + c];
      }
      for (int c = 0; c < 3; ++c) eelec[3 * k - 3 + c] = f[c] + d[c];
    }
  }
  std::feupdateenv(&env);
  if (perf.c_perfreport) timers_suspend(26, "enevdwc_time");
}

void electric2(const double* x, double* eelec) {
  auto& p = partage;
  std::fenv_t env;
  std::feholdexcept(&env);
  const int32_t na = partage.gbl_nagroua > 0 ? partage.gbl_nagroua : p.nagroua;
  const int32_t nn = partage.gbl_nnate > 0 ? partage.gbl_nnate : p.nnate;
  const double* xe = p.xe_full.base() + 1;
  const double* ye = p.ye_full.base() + 1;
  const double* ze = p.ze_full.base() + 1;
  const double* qf = p.qe_full.base() + 1;
  const double* rf = p.rvwalc1_full.base() + 1;
  const double* rv = p.rvwalc1.base();
  double* esc = p.esc.base() + 1;
  // Plain term with the 1/s³ factor capped at s² = 0.1 Å² (its value there).
  auto plain = [](double dx, double dy, double dz, double s2, double q, double f[3], double sign) {
    const double y3 = s2 < 0.1 ? 31.622776601683775 : [&] {
      const double y = rsqrt_nr(s2);
      return y * y * y;
    }();
    const double c = sign * q * y3;
    f[0] += c * dx;
    f[1] += c * dy;
    f[2] += c * dz;
  };
#pragma omp parallel for schedule(guided, 1) num_threads(team())
  for (int32_t i = 1; i <= na; ++i) {
    const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
    double f[3] = {0.0, 0.0, 0.0};
    for (int32_t j = 0; j < nn; ++j) {
      const double dx = xi - xe[j], dy = yi - ye[j], dz = zi - ze[j];
      const double r2 = dx * dx + dy * dy + dz * dz;
      if (r2 == 0.0) continue;  // the site's own charge
      plain(dx, dy, dz, r2 + rv[i] + rf[j], qf[j], f, 1.0);
    }
    for (int32_t k = 1; k <= p.nmexce(i); ++k) {
      const int32_t j = p.naexce(k, i) - 1;
      const double dx = xi - xe[j], dy = yi - ye[j], dz = zi - ze[j];
      const double r2 = dx * dx + dy * dy + dz * dz;
      if (r2 == 0.0) continue;
      plain(dx, dy, dz, r2 + rv[i] + rf[j], qf[j], f, -1.0);
    }
    double d[3] = {0.0, 0.0, 0.0};
    damping(i, p.nlimite(1, i), x, false, d);
    for (int c = 0; c < 3; ++c) {
      esc[3 * i - 3 + c] = d[c];
      eelec[3 * i - 3 + c] = f[c] + d[c];
    }
  }
  std::feupdateenv(&env);
}

void electric_field_full(const double* x, double* eelec) {
  auto& p = partage;
  if (p.cffm_classic || p.cnopol) return;
  if (perf.c_perfreport) timers_resume(15, "enefull_time");
  switch (p.modlong) {
    case 1: electric2(x, eelec); break;
    case 3: enepere(x, eelec); break;
    case 4: electric_field_fmm_new(p, p, p, p, p, p, p, p, x, eelec, p.esc.base() + 1); break;
    default: break;  // tree multipoles: the caller prepared eelec
  }
  if (perf.c_perfreport) timers_suspend(15, "enefull_time");
}

}  // namespace quendar
