#include "nonbonded/dispersion_tree.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/timers.hpp"
#include "base/work_units.hpp"
#include "nonbonded/pair_math.hpp"

namespace quendar {

using pairs::Counts;

void enedis_fmm(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                const ListState& ls, const GlobalVars& dom, EnergyState& en, const double* x,
                double& edisp, double* gr) {
  const int32_t nat = dom.dom_nato;
  if (nat <= 0 || !ls.nbvdw.allocated()) return;
  ScopedTimer tm(Timer::enedis_fmm_time);
  const int32_t* nv = st.natvdw.base();
  const Counts<int32_t> nl(ls.nlimitv);
  const int64_t* ni = ls.nlimitv_index.base();
  const int32_t* nb = ls.nbvdw.base();
  const RowForm rows(ls);
  const double* ds = ls.dsymp.v.data();
  const pairs::PerAtom soft(st.rvwalc1, st.nato);
  const double* rv = soft.b;
  const double* ec = st.ecor.base();
  const int32_t* ty = st.ntype.base();
  const double* ceps = pt.ceps.base();
  const double rlim = dispersion_fade_start(eopt), dlimp = eopt.dlims;
  const int64_t lopt = st.length_optimal;
  const int32_t nt = team();
  // Runs of atoms of about equal row length dealt as units cut for the work alone,
  // each into a column of its own with its own sums; the columns go into the team's
  // first column in unit order: the same bits on any team, one thread included.
  const int32_t nunit = unit_count(nat, nt, units_per_thread);
  const std::vector<int32_t> runs = dealt_cost_bounds(1, nat, nunit, [&](int32_t k) { return std::max(nl(3, nv[k]), 0); });
  UnitColumns& units = pass_columns();
  units.shape(nunit, lopt, nt);
  UnitDealer dealer(nunit);
  std::vector<double> sums(2 * static_cast<size_t>(nunit), 0.0);

#pragma omp parallel num_threads(nt)
  {
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
    double* g = units.open(u, 0, lopt, gr);
    double sed = 0.0, svir = 0.0;
    for (int32_t k = runs[static_cast<size_t>(u)]; k < runs[static_cast<size_t>(u) + 1]; ++k) {
      const int32_t i = nv[k];
      const int32_t n = nl(3, i);
      const int32_t* e = nb + ni[i];
      const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
      const double rvi = rv[i], eci = ec[i];
      const double* ci = ceps + 200 * ty[i];
      double fx = 0.0, fy = 0.0, fz = 0.0;
      for (int32_t m = 0; m < n; ++m) {
        const int32_t j = rows.partner(e, m), s = rows.image(e, m);
        const double dx = xi - x[3 * j - 3] - ds[s];
        const double dy = yi - x[3 * j - 2] - ds[s + 1];
        const double dz = zi - x[3 * j - 1] - ds[s + 2];
        const double r2 = dx * dx + dy * dy + dz * dz + rvi + rv[j];
        const double y = frsqrt(r2), y2 = y * y;
        const double ed = ci[ty[j]] * eci * ec[j] * y2 * y2 * y2;
        const double t = (r2 * y - rlim) * dlimp;
        // Full below the switch and for a NaN distance, nothing beyond it.
        const bool mid = t >= 0.0 && t <= 1.0;
        const double sw = mid ? smooth5(t) : (t > 1.0 ? 0.0 : 1.0);
        const double dsw = mid ? dsmooth5(t) : 0.0;
        const double f = t > 1.0 ? 0.0 : -6.0 * ed * y2 * sw + dsw * dlimp * ed * y;
        sed += t > 1.0 ? 0.0 : ed * sw;
        svir += r2 * f;
        fx += dx * f;
        fy += dy * f;
        fz += dz * f;
        g[3 * j - 3] -= dx * f;
        g[3 * j - 2] -= dy * f;
        g[3 * j - 1] -= dz * f;
      }
      g[3 * i - 3] += fx;
      g[3 * i - 2] += fy;
      g[3 * i - 1] += fz;
    }
    sums[2 * static_cast<size_t>(u)] = sed;
    sums[2 * static_cast<size_t>(u) + 1] = svir;
    units.close(u);
    }
    units.add_into(gr, 0, lopt);
  }
  double vir = 0.0;
  for (int32_t t = 0; t < nunit; ++t) {
    edisp += sums[2 * t];
    vir += sums[2 * t + 1];
  }
  en.pstres(1, 1) += vir;
}

void dispersion_beyond_fade(const PairTables& pt, const StructureState& st, const Topology& top, const double* x,
                            double rlim, double dlims, double& edisp, double& vir, double* gr) {
  const int32_t nat = st.nato;
  if (nat < 2) return;
  ScopedTimer tm(Timer::enedis_fmm_time);
  const pairs::PerAtom soft(st.rvwalc1, nat);
  const double* rv = soft.b;
  const double* ec = st.ecor.base();
  const int32_t* ty = st.ntype.base();
  const double* ceps = pt.ceps.base();
  const bool excl = top.nmexcv.allocated() && top.naexcv.allocated();
  const int64_t lopt = st.length_optimal;
  // Pairs below rlim are the list sum's alone; from rend on the fade is complete.
  const double r2lim = rlim > 0.0 ? rlim * rlim : 0.0, rend = rlim + 1.0 / dlims, r2end = rend * rend;
  // Energy and R dE/dR of pair (i, j) at separation d = x_i - x_j; f is dE/dR / R.
  auto pair = [&](int32_t i, int32_t j, const double* d, double& e, double& f) {
    e = f = 0.0;
    const double c = ceps[200 * ty[i] + ty[j]] * ec[i] * ec[j];
    if (c == 0.0) return false;
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + rv[j];
    if (!(r2 > r2lim)) return false;
    const double ir2 = 1.0 / r2, ed = c * ir2 * ir2 * ir2;
    double fade = 1.0, dfade = 0.0;
    if (r2 < r2end) {
      const double r = std::sqrt(r2), s = (r - rlim) * dlims;
      fade = 1.0 - smooth5(s);
      dfade = -dsmooth5(s) * dlims / r;
    }
    e = ed * fade;
    f = -6.0 * e * ir2 + ed * dfade;
    return true;
  };
  std::vector<double> erow(static_cast<size_t>(nat) + 1, 0.0), vrow(erow.size(), 0.0);
  // Runs of rows of about equal pair counts dealt as units cut for the work alone; a
  // unit of rows up to i1 writes the atoms 1..i1, into a column of its own, and the
  // columns go into the team's first column in unit order.
  const int32_t nt = team();
  const int32_t nunit = unit_count(nat - 1, nt, units_per_thread);
  const std::vector<int32_t> runs = dealt_cost_bounds(2, nat, nunit, [](int32_t i) { return i - 1; });
  UnitColumns& units = pass_columns();
  units.shape(nunit, lopt, nt);
  UnitDealer dealer(nunit);
#pragma omp parallel num_threads(nt)
  {
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
    const int32_t i1 = runs[static_cast<size_t>(u) + 1] - 1;
    double* g = units.open(u, 0, 3 * static_cast<int64_t>(i1), gr);
    for (int32_t i = runs[static_cast<size_t>(u)]; i <= i1; ++i) {
      const double* xi = x + 3 * static_cast<int64_t>(i) - 3;
      double se = 0.0, sv = 0.0, gi[3] = {0.0, 0.0, 0.0};
      auto add = [&](int32_t j, double sign) {
        const double* xj = x + 3 * static_cast<int64_t>(j) - 3;
        const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
        double e = 0.0, f = 0.0;
        if (!pair(i, j, d, e, f)) return;
        e *= sign, f *= sign;
        se += e;
        sv += (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + rv[j]) * f;
        for (int c = 0; c < 3; ++c) {
          gi[c] += d[c] * f;
          g[3 * j - 3 + c] -= d[c] * f;
        }
      };
      for (int32_t j = 1; j < i; ++j) add(j, 1.0);
      // The excluded partners below i (each pair is in the lists of both its atoms)
      // are taken back out.
      if (excl)
        for (int32_t k = 1; k <= top.nmexcv(i); ++k) {
          const int32_t b = top.naexcv(k, i);
          if (b >= 1 && b < i) add(b, -1.0);
        }
      for (int c = 0; c < 3; ++c) g[3 * i - 3 + c] += gi[c];
      erow[static_cast<size_t>(i)] = se;
      vrow[static_cast<size_t>(i)] = sv;
    }
    units.close(u);
    }
    units.add_into(gr, 0, lopt);
  }
  for (int32_t i = 2; i <= nat; ++i) {
    edisp += erow[static_cast<size_t>(i)];
    vir += vrow[static_cast<size_t>(i)];
  }
}

}  // namespace quendar
