#include "polarization/dipole_solver.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "base/blocks.hpp"
#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "base/work_units.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/langevin.hpp"
#include "polarization/predictor.hpp"
#include "polarization/report.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// α and pmax of the sites: atoms their own, pseudo-particles those of particle natc.
struct SiteLaw {
  const double* agroup;
  const double* dmumax;  // dmumax[t], t = 0..200
  const int32_t* ntype;
  int32_t nagroua, natc;
  SiteLaw(const SiteCounts& sc, const StructureState& st)
      : agroup(st.agroup.base()), dmumax(&st.dmumax(0)), ntype(st.ntype.base()), nagroua(sc.nagroua),
        natc(st.natc) {}
  void params(int32_t k, double& alpha, double& pmax) const {
    const int32_t n = k <= nagroua ? k : natc;
    alpha = agroup[n];
    pmax = dmumax[ntype[n]];
  }
};

// Sites per block of the solver's sweep loop.
constexpr int64_t sweep_block = 256;

// The fields E = eelec + a + b of the sites k0..k1-1 (at most sweep_block of them; b
// optional, zeros without it), E of site k at field[3 (k - k0)], and the law's factors
// f of those fields at factor[k - k0]: the sites' α and pmax read one by one, then the
// fields and factors formed in a vector loop.
void law_factors(const SiteLaw& law, int64_t k0, int64_t k1, const double* eelec, const double* a, const double* b,
                 double* field, double* factor) {
  alignas(64) double alphas[sweep_block], pmaxs[sweep_block];
  for (int64_t k = k0; k < k1; ++k) law.params(static_cast<int32_t>(k), alphas[k - k0], pmaxs[k - k0]);
  auto factors = [&]<bool B>() {
#pragma omp simd
    for (int64_t k = k0; k < k1; ++k) {
      const double e0 = eelec[3 * k - 3] + a[3 * k - 3] + (B ? b[3 * k - 3] : 0.0);
      const double e1 = eelec[3 * k - 2] + a[3 * k - 2] + (B ? b[3 * k - 2] : 0.0);
      const double e2 = eelec[3 * k - 1] + a[3 * k - 1] + (B ? b[3 * k - 1] : 0.0);
      field[3 * (k - k0)] = e0;
      field[3 * (k - k0) + 1] = e1;
      field[3 * (k - k0) + 2] = e2;
      factor[k - k0] = law_factor(alphas[k - k0], pmaxs[k - k0], std::sqrt(e0 * e0 + e1 * e1 + e2 * e2));
    }
  };
  if (b)
    factors.template operator()<true>();
  else
    factors.template operator()<false>();
}

// The law applied to the sites 1..last: pm1 = law(eelec + a + b), b optional.
void apply_law(const SiteLaw& law, int32_t last, const double* eelec, const double* a, const double* b,
               double* pm1) {
  const int64_t nblock = (static_cast<int64_t>(last) + sweep_block - 1) / sweep_block;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int64_t blk = 0; blk < nblock; ++blk) {
    const int64_t k0 = blk * sweep_block + 1, k1 = std::min<int64_t>(k0 + sweep_block, static_cast<int64_t>(last) + 1);
    alignas(64) double field[3 * sweep_block], factor[sweep_block];
    law_factors(law, k0, k1, eelec, a, b, field, factor);
    for (int64_t k = k0; k < k1; ++k)
      for (int c = 0; c < 3; ++c) pm1[3 * k - 3 + c] = factor[k - k0] * field[3 * (k - k0) + c];
  }
}

void grow(Array<double>& a, int64_t n) {
  if (!a.allocated() || a.size() < n) a.allocate(Range(std::max<int64_t>(n, 1)));
}

}  // namespace

bool cscf(const DipoleBounds& b, double diff, double difmax) {
  if (std::isnan(diff) || std::isnan(difmax)) return false;
  return (diff <= b.critda && difmax <= b.critdal) || (diff <= b.critda / 100.0 && difmax < 1.44 * b.critdal);
}

int32_t cheap_sweeps(const DipoleBounds& b, const DipoleOptions& dopt, const RunState& run, double difmax,
                     bool& cswitch) {
  // How many times the largest change exceeds its tolerance.
  // Compared as a real: an infinite or NaN ratio takes the most sweeps.
  const double ratio = std::sqrt(difmax / b.critdal);
  const int64_t nval = ratio < 1.0e9 ? static_cast<int64_t>(ratio) : int64_t{1000000000};
  int32_t nmaxc;
  if (run.cenergy_alc) nmaxc = dopt.nitermu;
  else nmaxc = nval <= 10 ? 1 : (nval <= 99 ? 2 : 3);
  cswitch = nval > 4 && nmaxc > 1;
  return nmaxc;
}

void optind(const LongRangeField& method, const SolverView& v, int32_t out, bool cflag, const double* x,
            const double* eelec, double* pm1, double* pm2) {
  const EnergyOptions& eopt = v.eopt;
  const DipoleOptions& dopt = v.dopt;
  const RunState& run = v.run;
  const ForceFieldState& ff = v.ff;
  const StructureState& st = v.st;
  const Topology& top = v.top;
  const CheckedSettings& chk = v.chk;
  ListState& ls = v.ls;
  const EnergyState& en = v.en;
  PolarizationState& pol = v.pol;
  TreeState& tr = v.tr;
  FmmState& fs = v.fs;
  if (ls.nagrou2 <= 1) return;
  {
    ScopedTimer t_all(Timer::optind_time);
    ScopedTimer t_level(cflag ? Timer::optind2 : Timer::optind1);
    std::optional<ScopedTimer> t_setup(std::in_place, Timer::optind1a);
    // Bounds of this solve: tol per site in e Å on the largest change, tol times the
    // number of sites on the summed change.
    const double tol = (1.0 / std::pow(10.0, dopt.nconmu)) / constants::debye;
    DipoleBounds bounds;
    bounds.critdal = (dopt.nconmax * tol) * (dopt.nconmax * tol);
    const double nsites = cflag ? ls.nagrou2 : ls.nagrou1;
    bounds.critda = (tol * nsites) * (tol * nsites);
    pol.critda = bounds.critda;
    pol.critdal = bounds.critdal;
    // Sites of a sweep: all of the full-level solve, the short-range ones of the
    // short-level solve and of a cheap sweep.
    const int32_t nag1 = ls.nagrou1 > 0 ? ls.nagrou1 : ff.nagroua;
    const int32_t nag2 = ls.nagrou2;
    int32_t nagroup = cflag ? nag2 : nag1;
    const int32_t V = run.n_vec_length;
    const int64_t loc =
        std::min<int64_t>(3 * static_cast<int64_t>(nagroup) - (3 * nagroup) % V + V, st.length_optimal);
    grow(pol.px1, loc);
    grow(pol.px2, loc);
    grow(pol.p2old, loc);
    // Pair stores: set 1 for full sweeps, set 2 for cheap ones; checked against the
    // builder's sizes, and not used (plain computing) when a store is missing.
    const bool store = dopt.cpmem && ls.nsize_stor1.allocated() && ls.nsize_stor2.allocated();
    if (store) {
      grow(pol.dtemp1, ls.ndsize1);
      grow(pol.dtemp2, run.cenergy_alc ? ls.ndsize1 : ls.ndsize2);
      ls.nsize_stor1(1) = -1;
      ls.nsize_stor2(1) = -1;
    }
    int64_t no_store[1] = {-1};
    int64_t* ntemp1 = store ? ls.nsize_stor1.data() : no_store;
    int64_t* ntemp2 = store ? ls.nsize_stor2.data() : no_store;
    double* dtemp1 = store ? pol.dtemp1.data() : nullptr;
    double* dtemp2 = store ? pol.dtemp2.data() : nullptr;
    int64_t* ntemp = ntemp1;
    double* dtemp = dtemp1;
    double* px1 = pol.px1.data();
    double* px2 = pol.px2.data();
    double* p2old = pol.p2old.data();
    const SiteLaw law(ff, st);
    // The geometry stands still over the solve: the first sweep of each kind forms its
    // pairs' coefficients, the later ones read them; closed again at the end (also on
    // a stop), so that no other field reads a store of an older geometry.
    struct OpenStores {
      SweepStores& s;
      explicit OpenStores(SweepStores& t) : s(t) { s.reset(true); }
      ~OpenStores() { s.reset(false); }
    } open_stores(pol.sweep_pairs);
    // Per-block change measures of a sweep, combined in block order: the sums do not
    // depend on the thread count.
    std::vector<double> block_sum, block_max;
    bool cfold = cflag;
    team_columns(loc, [=](int64_t c) { px1[c] = px2[c] = 0.0; });
    pol.cno_dipole = true;
    t_setup.reset();
    int32_t ncount = 1, nmaxc = 4, moyl1 = 0, moyl2 = 0;
    bool ctestx = false, converged = false;
    double diff = 0.0, difmax = 0.0;
    const int32_t nt = team();
    // Whether the last block pass (or the switch's short sweep) made the next sweep's
    // dipoles (moved), as the copy pm1 = px1 (plain), or kept the sweep's field for the
    // cheap sweeps (kept); whether the short-range field of a cheap sweep is still to
    // be kept (px2 = pm2, made with the dipoles' copy); whether the pass cleared px2
    // and pm2 for the full sweeps that follow the cheap ones (cleared).
    bool moved = false, plain = false, kept = false, short_field = false, cleared = false;
    // The switch's short-range sweep, its field left in the team's columns.
    FieldColumns short_cols;
    // One loop sums the short field's columns, keeps the field as the short part and
    // makes the next sweep's dipoles: each place is summed before it is read.
    const double short_mix = dopt.cmcor;
    auto keep_short_at = [&short_cols, loc, pm1, pm2, px1, px2, short_mix](int64_t c) {
      if (short_cols.cols && c < short_cols.nzero) short_cols.take(c, pm2);
      if (c >= loc) return;
      px2[c] = pm2[c];
      pm1[c] = short_mix == 0.0 ? px1[c] : (1.0 - short_mix) * px1[c] + short_mix * pm1[c];
    };
    for (int32_t iter = 1; iter <= dopt.nitermu; ++iter) {
      pol.optind_iter = iter;
      // One pass per block of sites over the sweep's field: its columns summed (and
      // left at zero), the law applied, the change measured. It is laid out once the
      // sweep has laid out the columns (ready), and run by the team in the field's last
      // region where the field's method carries it on, else in a region of its own.
      FieldColumns field;
      const int32_t last = nagroup;
      int64_t nfield = 0, nblock = 0;
      bool remainder = false;
      double* bsum = nullptr;
      double* bmax = nullptr;
      // Each block's measures are its own results: the blocks are dealt as units.
      std::optional<UnitDealer> dealer;
      // Where the solve goes on to the next sweep from these dipoles, or ends with
      // them (every way but the switch to cheap sweeps, whose first field is that of
      // the dipoles before this pass), the pass's region makes the dipoles of the next
      // sweep too, once every block is measured: every thread forms the change from
      // the same block measures in block order and takes the same way.
      const double mix = dopt.cmcor;
      auto next_in_pass = [&](double d, double dmax) {
        if (!cfold) return true;
        if (cscf(bounds, d, dmax) || eopt.celectric_pol) return true;
        bool cswitch = false;
        cheap_sweeps(bounds, dopt, run, dmax, cswitch);
        return !cswitch;
      };
      // Whether a cheap sweep's measures end the cheap sweeps of a full-level solve:
      // the next sweep is full, and starts from no kept remainder and no field.
      auto leaves_cheap = [&](double d, double dmax) {
        if (cfold || !cflag) return false;
        if (run.cenergy_alc && cscf(bounds, d, dmax)) return false;
        return ncount + 1 >= nmaxc;
      };
      moved = plain = kept = cleared = false;
      SweepPass pass;
      pass.ready = [&](const FieldColumns& f) {
        field = f;
        nfield = f.cols ? (f.nzero + 2) / 3 : 0;
        nblock = (std::max<int64_t>(last, nfield) + sweep_block - 1) / sweep_block;
        // The frozen long-range remainder of the switch (full field minus its short
        // part), formed by each block for its own places before its law reads them, the
        // last block taking the places past the sites as well (the field reads neither).
        remainder = ctestx && nblock > 0;
        if (ctestx && !remainder) team_columns(loc, [=](int64_t c) { px2[c] = p2old[c] - px2[c]; });
        ctestx = false;
        block_sum.assign(static_cast<size_t>(nblock), 0.0);
        block_max.assign(static_cast<size_t>(nblock), 0.0);
        bsum = block_sum.data();
        bmax = block_max.data();
        dealer.emplace(static_cast<int32_t>(nblock));
      };
      pass.run = [&] {
        for (int64_t b = dealer->take(); b >= 0; b = dealer->take()) {
          const int64_t k0 = b * sweep_block + 1, k1 = std::min<int64_t>(k0 + sweep_block, std::max<int64_t>(last, nfield) + 1);
          if (field.cols)
            for (int64_t c = 3 * k0 - 3; c < std::min(3 * k1 - 3, field.nzero); ++c) field.take(c, pm2);
          if (remainder)
            for (int64_t c = 3 * k0 - 3; c < (b == nblock - 1 ? loc : std::min(3 * k1 - 3, loc)); ++c)
              px2[c] = p2old[c] - px2[c];
          // The law's factors of the block's sites, then the dipoles and the change site
          // after site.
          const int64_t k2 = std::min<int64_t>(k1, last + 1);
          alignas(64) double efield[3 * sweep_block], factor[sweep_block];
          law_factors(law, k0, k2, eelec, pm2, px2, efield, factor);
          double s = 0.0, m = 0.0;
          for (int64_t k = k0; k < k2; ++k) {
            const double f = factor[k - k0];
            double v = 0.0;
            for (int c = 0; c < 3; ++c) {
              const double pk = f * efield[3 * (k - k0) + c];
              v += (pm1[3 * k - 3 + c] - pk) * (pm1[3 * k - 3 + c] - pk);
              px1[3 * k - 3 + c] = pk;
            }
            s += v;
            m = std::isnan(v) || std::isnan(m) ? NAN : std::max(m, v);
          }
          bsum[b] = s;
          bmax[b] = m;
        }
#pragma omp barrier
        double d = 0.0, dmax = 0.0;
        for (int64_t b = 0; b < nblock; ++b) {
          d += bsum[b];
          dmax = std::isnan(bmax[b]) || std::isnan(dmax) ? NAN : std::max(dmax, bmax[b]);
        }
        // Nothing in the region follows these loops: its end is their barrier.
        if (!std::isnan(d) && !std::isnan(dmax) && next_in_pass(d, dmax)) {
          if (mix == 0.0 || cscf(bounds, d, dmax)) {
#pragma omp for schedule(static) nowait
            for (int64_t c = 0; c < loc; ++c) pm1[c] = px1[c];
#pragma omp single nowait
            plain = true;
          } else {
#pragma omp for schedule(static) nowait
            for (int64_t c = 0; c < loc; ++c) pm1[c] = (1.0 - mix) * px1[c] + mix * pm1[c];
          }
#pragma omp single nowait
          moved = true;
          if (leaves_cheap(d, dmax)) {
            // Read by no loop past the barrier.
#pragma omp for schedule(static) nowait
            for (int64_t c = 0; c < loc; ++c) px2[c] = pm2[c] = 0.0;
#pragma omp single nowait
            cleared = true;
          }
        } else if (!std::isnan(d) && !std::isnan(dmax)) {
          // The switch to cheap sweeps keeps this sweep's whole field.
#pragma omp for schedule(static) nowait
          for (int64_t c = 0; c < loc; ++c) p2old[c] = pm2[c];
#pragma omp single nowait
          kept = true;
        }
      };
      {
        ScopedTimer tb(Timer::optind1b);
        muind_columns(method, eopt, run, ff, st, top, chk, ls, en, pol, store, cflag, cfold, x, ntemp, dtemp, pm1, pm2,
                      tr, fs, &pass);
      }
      {
        ScopedTimer tc(Timer::optind1c);
        if (!pass.done) {
#pragma omp parallel num_threads(nt) if (nt > 1 && nblock > 1)
          pass.run();
        }
        if (field.cols) pol.columns_zero = field.nzero;
        diff = 0.0;
        difmax = 0.0;
        for (int64_t b = 0; b < nblock; ++b) {
          diff += bsum[b];
          difmax = std::isnan(bmax[b]) || std::isnan(difmax) ? NAN : std::max(difmax, bmax[b]);
        }
      }
      if (std::isnan(diff) || std::isnan(difmax))
        fatal("(//,' optind : NaN in the change of the induced dipoles, must stop',//)");
      ScopedTimer tc2(Timer::optind2c);
      bool done = false;
      if (!cfold) {
        ++moyl1;
        ++ncount;
        if (!cflag) {
          done = cscf(bounds, diff, difmax);
        } else {
          if (run.cenergy_alc) done = cscf(bounds, diff, difmax);
          if (!done && ncount >= nmaxc) {
            cfold = true;
            nagroup = nag2;
            ntemp = ntemp1;
            dtemp = dtemp1;
            if (!cleared) team_columns(loc, [=](int64_t c) { px2[c] = pm2[c] = 0.0; });
          }
        }
      } else {
        ++moyl2;
        done = cscf(bounds, diff, difmax);
        if (!done) {
          bool cswitch = false;
          nmaxc = cheap_sweeps(bounds, dopt, run, difmax, cswitch);
          if (eopt.celectric_pol) {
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
            nagroup = nag1;
            if (!kept) team_columns(loc, [=](int64_t c) { p2old[c] = pm2[c]; });
            // The short field's columns are summed by the loop that keeps it: in the
            // short sweep's own region where the sweep goes on there, else below.
            SweepPass keep_short;
            keep_short.ready = [&](const FieldColumns& f) { short_cols = f; };
            keep_short.run = [&] {
              const int64_t n = std::max(loc, short_cols.cols ? short_cols.nzero : 0);
#pragma omp for schedule(static) nowait
              for (int64_t c = 0; c < n; ++c) keep_short_at(c);
            };
            {
              ScopedTimer tb(Timer::optind1b);
              muind_columns(method, eopt, run, ff, st, top, chk, ls, en, pol, store, true, false, x, ntemp, dtemp,
                            pm1, pm2, tr, fs, &keep_short);
            }
            ++moyl1;
            cfold = false;
            short_field = true;
            if (keep_short.done) {
              // The next sweep's dipoles are made.
              short_field = false;
              moved = true;
              if (short_cols.cols) pol.columns_zero = short_cols.nzero;
            }
            ncount = 1;
          }
        }
      }
      if (done) {
        converged = true;
        break;
      }
      if (moved) continue;
      if (short_field) {
        short_field = false;
        team_columns(std::max(loc, short_cols.cols ? short_cols.nzero : 0), keep_short_at);
        if (short_cols.cols) pol.columns_zero = short_cols.nzero;
      } else if (dopt.cmcor == 0.0) {
        team_columns(loc, [=](int64_t c) { pm1[c] = px1[c]; });
      } else {
        const double mix = dopt.cmcor;
        team_columns(loc, [=](int64_t c) { pm1[c] = (1.0 - mix) * px1[c] + mix * pm1[c]; });
      }
    }
    ScopedTimer td(Timer::optind1d);
    if (!plain) team_columns(loc, [=](int64_t c) { pm1[c] = px1[c]; });
    pol.moyit1 += moyl1;
    pol.moyit2 += moyl2;
    if (!cflag) {
      pol.difs_mu_aveg += std::sqrt(diff);
      pol.difmaxs_mu_aveg += std::sqrt(difmax / bounds.critdal);
      pol.niters_mu_aveg += 1;
    } else {
      pol.dif_mu_aveg += std::sqrt(diff);
      pol.difmax_mu_aveg += std::sqrt(difmax / bounds.critdal);
      pol.niter_mu_aveg += 1;
      if (!converged) pol.nfail_mu_aveg += 1;
      // The reciprocal energy and mesh potential of the final dipoles are formed by
      // the full-range step of the energy driver, after the solve.
      if (eopt.cpme) pol.cno_dipole = false;
    }
  }
  if (pol.optind_iter == dopt.nitermu) optind_limit_report(out, dopt.nitermu);
}

void dipole_moments(const LongRangeField& field, const SolverView& v, int32_t out, bool cflag, const double* x,
                    const double* eelec, double* pm1, double* pm2) {
  if (v.ff.cnopol) return;
  apply_law(SiteLaw(v.ff, v.st), v.ls.nagrou2 > 0 ? v.ls.nagrou2 : v.ff.nagroua, eelec, pm2, nullptr, pm1);
  if (!v.ff.cno_dipole_dipole) optind(field, v, out, cflag, x, eelec, pm1, pm2);
}

void mui2(const LongRangeField& field, const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
          const ListState& ls, const PolarizationState& pol, const double* eelec, double* pm1, const double* pm2) {
  const int32_t n2 = ls.nagrou2 > 0 ? ls.nagrou2 : ff.nagroua;
  if (!eopt.clim1) {
    apply_law(SiteLaw(ff, st), n2, eelec, pm2, nullptr, pm1);
  } else if (field.remainder() == Remainder::dipoles) {
    const double* p1 = pol.p1.base() + 1;
    for (int64_t c = 0; c < 3 * static_cast<int64_t>(n2); ++c) pm1[c] = p1[c] + pm2[c];
  } else {
    apply_law(SiteLaw(ff, st), n2, eelec, pol.p2.base() + 1, pm2, pm1);
  }
}

void dipole_moments2(const LongRangeField& field, const SolverView& v, int32_t out, const double* x,
                     const double* eelec, double* pm1, double* pm2, bool dynamics_step) {
  if (v.ff.cnopol) return;
  ScopedTimer tm(Timer::enepol2_time);
  if (v.dopt.cmcp && dynamics_step) {
    mucp(field, v, x, pm1, pm2);
  } else {
    mui2(field, v.eopt, v.ff, v.st, v.ls, v.pol, eelec, pm1, pm2);
    optind(field, v, out, true, x, eelec, pm1, pm2);
  }
}

}  // namespace quendar
