#include "polarization/dipole_solver.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "ewald/mrecm_standin.hpp"
#include "ewald/qreal_standin.hpp"
#include "io/format.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/langevin.hpp"
#include "polarization/mucp_standin.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {


void perf_on(int32_t id, const char* n) {
  if (perf.c_perfreport) timers_resume(id, n);
}
void perf_off(int32_t id, const char* n) {
  if (perf.c_perfreport) timers_suspend(id, n);
}

// α and pmax of site k: atoms their own, pseudo-particles those of particle gbl_natc.
inline void site_params(int32_t k, double& alpha, double& pmax) {
  auto& p = partage;
  const int32_t n = k <= p.nagroua ? k : partage.gbl_natc;
  alpha = p.agroup(n);
  pmax = p.dmumax(p.ntype(n));
}

// The law applied to the sites 1..last: pm1 = law(eelec + a + b), b optional.
void apply_law(int32_t last, const double* eelec, const double* a, const double* b, double* pm1) {
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t k = 1; k <= last; ++k) {
    double alpha, pmax;
    site_params(k, alpha, pmax);
    double E[3];
    for (int c = 0; c < 3; ++c) E[c] = eelec[3 * k - 3 + c] + a[3 * k - 3 + c] + (b ? b[3 * k - 3 + c] : 0.0);
    const double f = law_factor(alpha, pmax, std::sqrt(E[0] * E[0] + E[1] * E[1] + E[2] * E[2]));
    for (int c = 0; c < 3; ++c) pm1[3 * k - 3 + c] = f * E[c];
  }
}

void grow(Array<double>& a, int64_t n) {
  if (!a.allocated() || a.size() < n) a.allocate(Range(std::max<int64_t>(n, 1)));
}

}  // namespace

bool cscf(double diff, double difmax) {
  const auto& p = partage;
  if (std::isnan(diff) || std::isnan(difmax)) return false;
  return (diff <= p.critda && difmax <= p.critdal) || (diff <= p.critda / 100.0 && difmax < 1.44 * p.critdal);
}

int32_t cheap_sweeps(double difmax, bool& cswitch) {
  const auto& p = partage;
  // How many times the largest change exceeds its tolerance.
  const int64_t nval = static_cast<int64_t>(std::sqrt(difmax / p.critdal));
  int32_t nmaxc;
  if (p.cenergy_alc) nmaxc = p.nitermu;
  else nmaxc = nval <= 10 ? 1 : (nval <= 99 ? 2 : 3);
  cswitch = nval > 4 && nmaxc > 1;
  return nmaxc;
}

void optind(bool cflag, const double* x, const double* eelec, double* pm1, double* pm2) {
  auto& p = partage;
  auto& g = partage;
  if (g.gbl_nagrou2 <= 1) return;
  perf_on(23, "optind_time");
  perf_on(cflag ? 33 : 32, cflag ? "optind2" : "optind1");
  perf_on(39, "optind1a");
  const double tol = (1.0 / std::pow(10.0, p.nconmu)) / constants::debye;
  p.critdal = (p.nconmax * tol) * (p.nconmax * tol);
  const double nsites = cflag ? g.gbl_nagrou2 : g.gbl_nagrou1;
  p.critda = (tol * nsites) * (tol * nsites);
  const int32_t nag1 = g.gbl_nagrou1 > 0 ? g.gbl_nagrou1 : p.nagroua;
  const int32_t nag2 = g.gbl_nagrou2;
  p.nagroup = cflag ? nag2 : nag1;
  const int32_t V = p.n_vec_length;
  const int64_t loc = std::min<int64_t>(3 * static_cast<int64_t>(p.nagroup) - (3 * p.nagroup) % V + V,
                                        p.length_optimal);
  grow(p.px1, loc);
  grow(p.px2, loc);
  grow(p.p2old, loc);
  // Pair stores: set 1 for full sweeps, set 2 for cheap ones; checked against the
  // builder's sizes, and dropped (plain computing) when a store is missing.
  const bool store = p.cpmem && p.nsize_stor1.allocated() && p.nsize_stor2.allocated();
  if (store) {
    grow(p.dtemp1, p.ndsize1);
    grow(p.dtemp2, p.cenergy_alc ? p.ndsize1 : p.ndsize2);
    p.nsize_stor1(1) = -1;
    p.nsize_stor2(1) = -1;
  }
  static int64_t dummy_store[1];
  dummy_store[0] = -1;
  const bool cpmem_saved = p.cpmem;
  if (!store) p.cpmem = false;
  int64_t* ntemp1 = store ? p.nsize_stor1.data() : dummy_store;
  int64_t* ntemp2 = store ? p.nsize_stor2.data() : dummy_store;
  double* dtemp1 = store ? p.dtemp1.data() : nullptr;
  double* dtemp2 = store ? p.dtemp2.data() : nullptr;
  int64_t* ntemp = ntemp1;
  double* dtemp = dtemp1;
  double* px1 = p.px1.data();
  double* px2 = p.px2.data();
  double* p2old = p.p2old.data();
  bool cfold = cflag;
  std::fill(px1, px1 + loc, 0.0);
  std::fill(px2, px2 + loc, 0.0);
  p.cno_dipole = true;
  if (cflag && p.cpme) qreal(x);
  perf_off(39, "optind1a");
  int32_t ncount = 1, nmaxc = 4, moyl1 = 0, moyl2 = 0;
  bool ctestx = false;
  double diff = 0.0, difmax = 0.0;
  const int32_t nt = team();
  for (int32_t iter = 1; iter <= p.nitermu; ++iter) {
    p.optind_iter = iter;
    perf_on(40, "optind1b");
    muind(cflag, cfold, x, ntemp, dtemp, pm1, pm2);
    perf_off(40, "optind1b");
    if (ctestx) {
      // The frozen long-range remainder of the switch: full field minus its short part.
      for (int64_t c = 0; c < loc; ++c) px2[c] = p2old[c] - px2[c];
      ctestx = false;
    }
    perf_on(41, "optind1c");
    const int32_t last = p.nagroup;
    diff = 0.0;
    difmax = 0.0;
#pragma omp parallel num_threads(nt)
    {
      double s = 0.0, m = 0.0;
#pragma omp for schedule(static)
      for (int32_t k = 1; k <= last; ++k) {
        double alpha, pmax;
        site_params(k, alpha, pmax);
        double E[3];
        for (int c = 0; c < 3; ++c) E[c] = eelec[3 * k - 3 + c] + pm2[3 * k - 3 + c] + px2[3 * k - 3 + c];
        const double f = law_factor(alpha, pmax, std::sqrt(E[0] * E[0] + E[1] * E[1] + E[2] * E[2]));
        double v = 0.0;
        for (int c = 0; c < 3; ++c) {
          const double pk = f * E[c];
          v += (pm1[3 * k - 3 + c] - pk) * (pm1[3 * k - 3 + c] - pk);
          px1[3 * k - 3 + c] = pk;
        }
        s += v;
        m = std::isnan(v) || std::isnan(m) ? NAN : std::max(m, v);
      }
#pragma omp critical(optind_measures)
      {
        diff += s;
        difmax = std::isnan(m) || std::isnan(difmax) ? NAN : std::max(difmax, m);
      }
    }
    perf_off(41, "optind1c");
    if (std::isnan(diff) || std::isnan(difmax)) {
      p.cpmem = cpmem_saved;
      fatal("(//,' optind : NaN in the change of the induced dipoles, must stop',//)");
    }
    perf_on(45, "optind2c");
    bool done = false;
    if (!cfold) {
      ++moyl1;
      ++ncount;
      if (!cflag) {
        done = cscf(diff, difmax);
      } else {
        if (p.cenergy_alc) done = cscf(diff, difmax);
        if (!done && ncount >= nmaxc) {
          cfold = true;
          p.nagroup = nag2;
          ntemp = ntemp1;
          dtemp = dtemp1;
          std::fill(px2, px2 + loc, 0.0);
          std::fill(pm2, pm2 + loc, 0.0);
        }
      }
    } else {
      ++moyl2;
      done = cscf(diff, difmax);
      if (!done) {
        bool cswitch = false;
        nmaxc = cheap_sweeps(difmax, cswitch);
        if (p.celectric_pol) {
          nmaxc = 0;
          ncount = 1;
        } else {
          ctestx = cswitch;
          if (!ctestx) ncount = 1;
        }
        if (ctestx) {
          // Cheap sweeps: only the short-range part is recomputed, the long-range
          // remainder of this sweep's field is frozen.
          ntemp = ntemp2;
          dtemp = dtemp2;
          p.nagroup = nag1;
          std::copy(pm2, pm2 + loc, p2old);
          muind(true, false, x, ntemp, dtemp, pm1, pm2);
          ++moyl1;
          cfold = false;
          std::copy(pm2, pm2 + loc, px2);
          ncount = 1;
        }
      }
    }
    if (done) {
      perf_off(45, "optind2c");
      break;
    }
    if (p.cmcor == 0.0) {
      std::copy(px1, px1 + loc, pm1);
    } else {
      for (int64_t c = 0; c < loc; ++c) pm1[c] = (1.0 - p.cmcor) * px1[c] + p.cmcor * pm1[c];
    }
    perf_off(45, "optind2c");
  }
  perf_on(42, "optind1d");
  std::copy(px1, px1 + loc, pm1);
  p.moyit1 += moyl1;
  p.moyit2 += moyl2;
  if (!cflag) {
    p.difs_mu_aveg += std::sqrt(diff);
    p.difmaxs_mu_aveg += std::sqrt(difmax / p.critdal);
    p.niters_mu_aveg += 1;
  } else {
    p.dif_mu_aveg += std::sqrt(diff);
    p.difmax_mu_aveg += std::sqrt(difmax / p.critdal);
    p.niter_mu_aveg += 1;
    if (p.cpme) {
      p.cno_dipole = false;
      mrecm(p.cno_dipole, x, 1, nullptr, dtemp1, pm1, pm2);
    }
  }
  p.nagroup = cflag ? nag2 : nag1;
  p.cpmem = cpmem_saved;
  perf_off(42, "optind1d");
  perf_off(cflag ? 33 : 32, cflag ? "optind2" : "optind1");
  perf_off(23, "optind_time");
  if (p.optind_iter == p.nitermu) io::put(6, "(a,1x,i0)", std::string("WARNING: Reached maximum optind iteration."), p.nitermu);
}

void dipole_moments(bool cflag, const double* x, const double* eelec, double* pm1, double* pm2) {
  auto& p = partage;
  if (p.cnopol) return;
  apply_law(partage.gbl_nagrou2 > 0 ? partage.gbl_nagrou2 : p.nagroua, eelec, pm2, nullptr, pm1);
  if (!p.cno_dipole_dipole) optind(cflag, x, eelec, pm1, pm2);
}

void mui2(const double* eelec, double* pm1, const double* pm2) {
  auto& p = partage;
  const int32_t n2 = partage.gbl_nagrou2 > 0 ? partage.gbl_nagrou2 : p.nagroua;
  if (!p.clim1) {
    apply_law(n2, eelec, pm2, nullptr, pm1);
  } else if (p.modlong == 3) {
    const double* p1 = p.p1.base() + 1;
    for (int64_t c = 0; c < 3 * static_cast<int64_t>(n2); ++c) pm1[c] = p1[c] + pm2[c];
  } else {
    apply_law(n2, eelec, p.p2.base() + 1, pm2, pm1);
  }
}

void dipole_moments2(const double* x, const double* eelec, double* pm1, double* pm2) {
  auto& p = partage;
  if (p.cnopol) return;
  perf_on(16, "enepol2_time");
  if (p.cmcp && p.cdyn) {
    mucp(x, pm1, pm2);
  } else {
    mui2(eelec, pm1, pm2);
    optind(true, x, eelec, pm1, pm2);
  }
  perf_off(16, "enepol2_time");
}

}  // namespace quendar
