#include "solvent/solute_solvent.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/timers.hpp"
#include "base/work_units.hpp"
#include "solvent/common.hpp"

namespace quendar {

namespace {

using solvent::quintic;

constexpr double cms = 4.0;        // power ratio of the pair term: (A/d)^24 against (A/d)^6
constexpr double cmurlp = -24.0;   // -6 cms
constexpr double rexp_in = 2.0;    // Å, inner radius of the exponential term's switch
constexpr double eps_width = 2.220446049250313e-16;
constexpr double inv_eps_width = 4503599627370496.0;  // 2^52

struct Setup {
  bool two = false;        // elesol2
  bool cflag = false;      // short cut-off of the pair term (one level)
  bool outer = true;       // outer count present
  double rc = 0, rs = 0;   // pair cut-offs: the term's own, and the short one of elesol2
  double rvdws = 0, k1 = 0, rmes2 = 0, k2 = 0;
};

// Shell occupations of pseudo-particle i from its pseudo-particle neighbours.
void occupations(const Setup& u, const ForceFieldState& ff, const StructureState& st, const ListState& ls,
                 SolventState& sv, const double* x, int32_t i) {
  const int64_t s = ls.nlimitv_pp_index(i);
  const int32_t n2 = ls.nlimitv_pp(2, i), n3 = ls.nlimitv_pp(3, i);
  const double* ds = &ls.dsymp(1) - 1;
  double nout = 0.0, nin = 0.0;
  for (int32_t k = 0; k < n3; ++k) {
    const int32_t j = ls.nbvdw_pp(s + 2 * k), o = ls.nbvdw_pp(s + 2 * k + 1);
    double r2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double d = x[3 * i - 3 + a] - (x[3 * j - 3 + a] + ds[o + 1 + a]);
      r2 += d * d;
    }
    const double r = r2 * frsqrt(r2);
    if (u.outer) nout += smooth5_clamped((r - u.rmes2) * u.k2);
    if (k < n2) nin += smooth5_clamped((r - u.rvdws) * u.k1);
  }
  double s1 = nin - ff.cmes(1);
  double s2 = (nout - ff.cmes(4)) - s1;
  sv.surfm1(i) = s1 > 0.0 ? s1 : 0.0;  // also 0 for a NaN
  sv.surfm2(i) = s2 > 0.0 ? s2 : 0.0;
  (void)st;
}

void run(const ReplicaOptions& repopt, const ForceFieldState& ff, const StructureState& st, const ListState& ls,
         const EnergyState& en, SolventState& sv, const Setup& u, const double* x, double& edc, double& virt,
         double* gp1, double* gp2, double* gr1, double* gr2) {
  const int32_t nato = st.nato, natc = st.natc;
  const int64_t lopt = st.length_optimal;
  const bool hre = en.ecor_hre.allocated() && !repopt.c_rep_bias_pp;
  const Array<double>& ecat = hre ? en.ecor_hre : st.ecor;
  const double* ds = &ls.dsymp(1) - 1;
  // Each particle's energy and virial kept apart and added in particle order. The
  // particles are cut into even runs, units set by the work alone, shared out to the
  // team in blocks of units as the particles' own pair pass shares them (the
  // occupations written here are read there, by the same thread); a unit adds what it
  // finds on the atoms into a column of its own, and the units' columns go into the
  // team's first column in unit order: the same bits on any team, one thread included
  // (it runs the units in unit order).
  const int32_t nt = team();
  const size_t npp = static_cast<size_t>(std::max(natc - nato, 0));
  std::vector<double> esums(npp, 0.0), vsums(npp, 0.0);
  const int32_t nunit = unit_count(natc - nato, nt, units_per_thread);
  // Units that touch a small solute's rows only are added after the region.
  const bool after = int64_t{nunit} * 3 * nato <= few_kept;
  UnitColumns& units1 = pass_columns();
  UnitColumns& units2 = second_pass_columns();
  units1.shape(nunit, lopt, nt);
  if (gp2) units2.shape(nunit, lopt, nt);
#pragma omp parallel num_threads(nt)
  {
    std::vector<double> gpart;
#pragma omp for schedule(static) nowait
    for (int32_t un = 0; un < nunit; ++un) {
    double* g1 = units1.open(un, 0, lopt, gp1);
    double* g2 = gp2 ? units2.open(un, 0, lopt, gp2) : nullptr;
    int64_t lo = lopt, hi = 0;  // the rows of the atoms the unit writes
    const Run run = even_run(natc - nato, nunit, un);
    for (int32_t k = nato + run.i0; k <= nato + run.i1; ++k) {
      const int32_t i = st.natvdw(k);
      double esum = 0.0, vsum = 0.0;
      occupations(u, ff, st, ls, sv, x, i);
      if (ls.nlimite_pp(1, i) + ls.nlimite_pp(2, i) + ls.nlimite_pp(3, i) == 0) {
        for (int a = 0; a < 3; ++a) {
          gr1[3 * i - 3 + a] = 0.0;
          if (u.two) gr2[3 * i - 3 + a] = 0.0;
        }
        continue;
      }
      const double cni = st.ecor(i);
      const int32_t ti = st.ntype(i);
      const int64_t s = ls.nlimite_pp_index(i);
      const int32_t n2 = ls.nlimite_pp(2, i), n3 = ls.nlimite_pp(3, i);
      const int32_t npair = u.two ? n3 : n2;
      double gi[3] = {0, 0, 0}, gs[3] = {0, 0, 0}, edloc = 0.0;
      gpart.assign(static_cast<size_t>(3 * n3), 0.0);
      std::vector<double> gshort(u.two ? static_cast<size_t>(3 * n3) : 0, 0.0);
      for (int32_t m = 0; m < n3; ++m) {
        const int32_t j = ls.nbvdwe_pp(s + 2 * m), o = ls.nbvdwe_pp(s + 2 * m + 1);
        lo = std::min<int64_t>(lo, 3 * static_cast<int64_t>(j) - 3);
        hi = std::max<int64_t>(hi, 3 * static_cast<int64_t>(j));
        double v[3], d2 = st.rvwalc2(j);
        for (int a = 0; a < 3; ++a) {
          v[a] = x[3 * i - 3 + a] - (x[3 * j - 3 + a] + ds[o + 1 + a]);
        }
        d2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + st.rvwalc2(j);
        const double y = frsqrt(d2), d = d2 * y;
        const double cnij = cni * ecat(j);
        const int32_t tp = 200 * ti + st.ntype(j);
        // Soft-core 24-6 pair term, faded by S(d/r_c) over the whole range.
        const double evdw = ff.coxp(tp) * cnij, A = ff.rvw(tp);
        const double q2 = y * y * A * A, r6 = q2 * q2 * q2, r12 = std::pow(r6, cms);
        const double ed = (r12 - cms * r6) * evdw;
        if (m < npair) {
          double sw, dsw;
          const double tt = d / u.rc;
          quintic(tt, sw, dsw);
          edloc += ed * sw;
          const double F = evdw * cmurlp * (r12 - r6) * sw * y + dsw * ed / u.rc;
          vsum += d * F;
          for (int a = 0; a < 3; ++a) {
            const double g = F * y * v[a];
            gi[a] += g;
            gpart[3 * m + a] -= g;
          }
        }
        if (u.two && m < n2) {
          double sw, dsw;
          quintic(d / u.rs, sw, dsw);
          const double F = evdw * cmurlp * (r12 - r6) * sw * y + dsw * ed / u.rs;
          for (int a = 0; a < 3; ++a) {
            const double g = F * y * v[a];
            gs[a] += g;
            gshort[3 * m + a] -= g;
          }
        }
        // Exponential repulsion plus inverse-square term, switched off between 2 Å and
        // rmet of the atom's type (zero beyond: every such atom of the list is taken).
        if (ff.dqmet.allocated() && j <= ff.dqmet.ubound() && ff.dqmet(j) == 1) {
          const int32_t tj = st.ntype(j);
          const double B = ff.coxp_sol(tp), beta = ff.rvw_sol(tp);
          const double w = ff.rmet(tj) - rexp_in;
          const double q = (w < eps_width || std::isnan(w)) ? inv_eps_width : 1.0 / w;
          const double emet = ff.edens_atom2(tj) * cnij * y * y, erc = B * std::exp(-beta * d) * cnij;
          double sw, dsw;
          quintic((d - rexp_in) * q, sw, dsw);
          edloc += (emet + erc) * sw;
          const double F = -(2.0 * emet * y + beta * erc) * sw + dsw * q * (emet + erc);
          vsum += d * F;
          for (int a = 0; a < 3; ++a) {
            const double g = F * y * v[a];
            gi[a] += g;
            gs[a] += u.two ? g : 0.0;
            g1[3 * j - 3 + a] -= g;
            if (u.two) g2[3 * j - 3 + a] -= g;
          }
        }
      }
      for (int32_t m = 0; m < n3; ++m) {
        const int32_t j = ls.nbvdwe_pp(s + 2 * m);
        double* gt = u.two ? g2 : g1;
        for (int a = 0; a < 3; ++a) {
          gt[3 * j - 3 + a] += gpart[3 * m + a];
          if (u.two) g1[3 * j - 3 + a] += gshort[3 * m + a];
        }
      }
      esum += edloc;
      for (int a = 0; a < 3; ++a) {
        if (u.two) {
          gr1[3 * i - 3 + a] = gs[a];
          gr2[3 * i - 3 + a] = gi[a] - gs[a];
        } else {
          gr1[3 * i - 3 + a] = gi[a];
        }
      }
      esums[static_cast<size_t>(k - nato - 1)] = esum;
      vsums[static_cast<size_t>(k - nato - 1)] = vsum;
    }
    units1.close(un, lo, std::max(lo, hi));
    if (gp2) units2.close(un, lo, std::max(lo, hi));
    }
    if (!after) {
      units1.add_into(gp1, 0, lopt);
      if (gp2) units2.add_into(gp2, 0, lopt);
    }
  }
  if (after) {
    units1.add_after(gp1);
    if (gp2) units2.add_after(gp2);
  }
  for (size_t k = 0; k < npp; ++k) {
    edc += esums[k];
    virt += vsums[k];
  }
}

Setup counts(const EnergyOptions& eopt, const ForceFieldState& ff, bool split) {
  Setup u;
  u.rvdws = ff.rvw(20100);
  if (!split) {
    const double rin = std::min(ff.cmes(2), ff.rlsat);
    u.k1 = 1.0 / (rin - u.rvdws);
    u.rmes2 = std::min(ff.rlsat, ff.cmes(17));
    u.k2 = 1.0 / (ff.rlsat - u.rmes2);
    u.outer = true;
  } else {
    const double rin = std::min({ff.cmes(2), ff.r1sol, eopt.rpol1});
    u.k1 = 1.0 / (rin - u.rvdws);
    u.outer = false;
  }
  return u;
}

}  // namespace

void elesol(const EnergyOptions& eopt, const ReplicaOptions& repopt, const ForceFieldState& ff,
            const StructureState& st, const ListState& ls, const EnergyState& en, SolventState& sv, bool cflag,
            const double* x, double& edc, double& virt, double* gr, double* gr1) {
  if (st.natc < st.nato + 1) return;
  edc = 0.0;
  ScopedTimer tm(Timer::elesol_time);
  Setup u = counts(eopt, ff, eopt.clim1);
  u.cflag = cflag;
  u.rc = cflag ? std::min(eopt.rpol1, ff.cmes(16)) : ff.cmes(16);
  run(repopt, ff, st, ls, en, sv, u, x, edc, virt, gr, nullptr, gr1, nullptr);
}

void elesol2(const EnergyOptions& eopt, const ReplicaOptions& repopt, const ForceFieldState& ff,
             const StructureState& st, const ListState& ls, const EnergyState& en, SolventState& sv, const double* x,
             double& edc, double& virt, double* gp1, double* gp2, double* gr1, double* gr2) {
  if (st.natc < st.nato + 1) return;
  edc = 0.0;
  ScopedTimer tm(Timer::elesol_time);
  Setup u = counts(eopt, ff, false);
  u.two = true;
  u.rc = ff.cmes(16);
  u.rs = std::min(eopt.rpol1, ff.cmes(16));
  run(repopt, ff, st, ls, en, sv, u, x, edc, virt, gp1, gp2, gr1, gr2);
}

}  // namespace quendar
