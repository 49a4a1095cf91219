// The integrator composed from its parts against the step as it was written before
// its parts were composed: a table over the ensembles (NVE, the Nosé-Hoover chain, the
// chain with its barostat, the two-moment thermostat, the Langevin kicks, NSP, the
// relaxation's and the quench's velocity rules) and the level split (one level; the
// short/long split with two middle steps per outer step), twenty steps from the same
// state, positions, momenta, energy and the ensemble's variables compared to the bit.
//
// The reference step below is that earlier step: one loop nest with the ensemble's
// halves chosen by the work codes in an if-chain and the levels of each engine call
// decided where it set its level flags, written out from the same primitive moves. It guards an unchanged behaviour
// (the order of every part in the step), not the physics, which the tests of each
// ensemble check; the dynamics examples are compared with the earlier build's
// listings by scripts/compare-listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "dynamics/barostat.hpp"
#include "dynamics/box_scaling.hpp"
#include "dynamics/gaussian_moment.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/md_fixture.hpp"
#include "dynamics/nose_volume.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/run_setup.hpp"
#include "dynamics/stochastic.hpp"
#include "dynamics/thermostat.hpp"
#include "dynamics/velocities.hpp"
#include "input/parameter_file.hpp"
#include "lists/update_test.hpp"
#include "restraints/extra_sites.hpp"
#include "state/constants.hpp"
#include "support/energy.hpp"

namespace quendar::test {
namespace {

// One engine call of the earlier step: the levels its flags asked for (medium: beyond
// the fast level; slow: the slow level too), in dynamics mode, into the record's
// gradient levels.
void flagged_energy(Partage& q, Array<double>& x, double& etot, bool medium, bool slow, bool gradient_only) {
  EnergyRequest rq;
  rq.levels = !medium ? Levels::fast : slow ? Levels::all : Levels::medium;
  rq.fresh = false;
  rq.energies = !gradient_only;
  rq.dynamics_step = true;
  etot = record_energy(q, x, q.gr, rq);
}

// The earlier ensemble dispatch: the halves of the "dyT" ensembles, and the velocity
// rules of the other work types (opening half only).
void ensemble_half(Partage& q, const Themes& t, double* x, double* pt, double temp, bool opening) {
  const double coef = constants::kinetic;
  if (q.work == WorkType::dyT) {
    if (q.work1 == WorkType::NVT) {
      nhct(t.dyopt, t.ds, 1, q.ntot_part, q.ndfc, 3 * static_cast<int64_t>(q.ntot_part), coef, q.dmatom.data(), pt,
           q.dtnhc);
    } else if (q.work1 == WorkType::NHP) {
      nhcp(t.eopt, t.mopt, t.dyopt, t.copt, t.cs, t.st, t.en, t.chk, t.ds, t.ds, coef, x, pt, q.dtnhc);
    } else if (q.work1 == WorkType::yos) {
      yoshida2(t.dyopt, t.st, t.run, t.ds, t.ds, coef, pt, q.dmatom.data());
    } else if (q.work1 == WorkType::lan && !opening) {
      langevin_npt(t.st, t.ds, q.nitdyn, 1, q.ntot_part, pt);
      diatomic_vit(t.grp, pt);
    }
    return;
  }
  if (!opening) return;
  if (q.work == WorkType::QUD)
    vscale(t.st, q.ckvit, "quen", 0.0, coef, q.ntot_part, q.ndfc, q.cmatom.data(), pt, temp);
  else if (q.work == WorkType::rel)
    vscale(t.st, q.ckvit, "hard", 0.0, coef, q.ntot_part, q.ndfc, q.cmatom.data(), pt, temp);
}

// The earlier "NSP" step.
void nose_volume_step(Partage& q, const Themes& t, Array<double>& xa, Array<double>& pta, double& etot) {
  double* x = xa.data();
  double* pt = pta.data();
  const int32_t n = q.ntot_part;
  const int64_t nc = 3 * static_cast<int64_t>(n);
  std::vector<double> g(static_cast<size_t>(nc));
  auto full_gradient = [&] {
    for (int64_t c = 0; c < nc; ++c)
      g[static_cast<size_t>(c)] = q.gr0.data()[c] + q.gr1.data()[c] + (q.clim1 ? q.gr2.data()[c] : 0.0);
  };
  diatomic_vit(t.grp, pt);
  nspt(t.mopt, t.st, t.en, t.chk, t.ds, pt, 0.5 * q.dtnhc);
  full_gradient();
  double d2 = 0.0;
  nspdim(t.eopt, t.st, t.ls, t.en, t.ds, true, 1, n, x, pt, g.data(), q.dt, d2);
  q.distance_max = std::max(q.distance_max, d2);
  euris(q, xa, q.dt1);
  flagged_energy(q, xa, etot, true, q.clim1 && q.ctest_ccorre1, false);
  full_gradient();
  nspdim(t.eopt, t.st, t.ls, t.en, t.ds, false, 1, n, x, pt, g.data(), q.dt, d2);
  diatomic_vit(t.grp, pt);
  nspt(t.mopt, t.st, t.en, t.chk, t.ds, pt, 0.5 * q.dtnhc);
}

// The earlier step of record q (no extended-Lagrangian dipoles, predictor, walls or
// friction: the fixtures of the table have none).
void reference_step(Partage& q, Array<double>& xa, Array<double>& pta, double& etot, double temp, bool first) {
  const Themes t(q);
  if (first) {
    q.dt1 = q.dt * q.diter;
    q.dtc1 = q.diter * q.dtc;
    q.dtmp2 = q.dt1 * q.mordre;
    q.dtnhc = q.dtmp2 * q.mordre2;
    q.dtc2 = q.dtc1 * q.mordre;
    q.ctest_ccorre1 = true;
  }
  if (q.work == WorkType::dyT && q.work1 == WorkType::NSP) {
    nose_volume_step(q, t, xa, pta, etot);
    return;
  }
  double* x = xa.data();
  double* pt = pta.data();
  const double* g0 = q.gr0.data();
  const double* g1 = q.gr1.data();
  const double* g2 = q.gr2.data();
  diatomic_vit(t.grp, pt);
  ensemble_half(q, t, x, pt, temp, true);
  for (int32_t outer = 1; outer <= q.mordre2; ++outer) {
    if (q.clim1) propt(t.cnt, true, pt, g2, q.dtc2);
    for (int32_t j = 1; j <= q.mordre; ++j) {
      propt(t.cnt, true, pt, g1, q.dtc1);
      q.xcor = 1.0, q.pxcor = 1.0, q.xcor_part = 1.0, q.pxcor_part = 0.0;
      for (int32_t l = 1; l <= q.niter; ++l) {
        if (q.work1 == WorkType::NHP)
          nhpdim(q.stdout_mult_file, t.eopt, t.run, t.st, t.ls, t.en, t.ds, q.dt, q.xcor, q.pxcor);
        q.xcor_part *= q.xcor;
        q.pxcor_part = q.xcor * q.pxcor_part + q.pxcor;
        bool medium = false, slow = false;
        if (l < q.niter) {
          proagx(t.eopt, t.dyopt, t.copt, t.cs, t.st, t.ls, t.dyn, t.ds, true, x, pt, g0, q.xcor, q.pxcor, 1.0, 1.0);
        } else {
          proagx(t.eopt, t.dyopt, t.copt, t.cs, t.st, t.ls, t.dyn, t.ds, false, x, pt, g0, q.xcor, q.pxcor,
                 q.xcor_part, q.pxcor_part);
          medium = true;
          if (j == q.mordre) {
            euris(q, xa, q.dt1);
            slow = q.clim1 && q.ctest_ccorre1;
          }
        }
        flagged_energy(q, xa, etot, medium, slow, l == q.niter && j < q.mordre);
        if (q.crattle && l < q.niter)
          rattle_vit(t.copt, t.cs, t.st, t.ds, false, x, pt, g0, 0.5 * q.dt, q.dtc);
        else
          propt(t.cnt, false, pt, g0, q.dtc);
      }
      if (q.crattle && !(q.clim1 && j == q.mordre))
        rattle_vit(t.copt, t.cs, t.st, t.ds, true, x, pt, g1, 0.5 * q.dt, q.dtc1);
      else
        propt(t.cnt, true, pt, g1, q.dtc1);
      if (q.work == WorkType::QUD)
        vscale(t.st, q.ckvit, "quen", 0.0, constants::kinetic, q.ntot_part, q.ndfc, q.cmatom.data(), pt, temp);
    }
    if (q.clim1) {
      if (q.crattle)
        rattle_vit(t.copt, t.cs, t.st, t.ds, true, x, pt, g2, 0.5 * q.dt, q.dtc2);
      else
        propt(t.cnt, true, pt, g2, q.dtc2);
    }
  }
  diatomic_vit(t.grp, pt);
  ensemble_half(q, t, x, pt, temp, false);
}

struct Case {
  const char* what;
  const char* work;      // the run that sets the record up
  const char* ensemble;  // its ensemble slot
  const char* stepped;   // the work code of the twenty steps ("rel", "QUD": the velocity rules)
  bool periodic;         // the 64-water box (else the isolated hexamer)
  bool rattle;
};

bool same_bits(const Array<double>& a, const Array<double>& b, int64_t n) {
  return std::memcmp(a.data(), b.data(), static_cast<size_t>(n) * sizeof(double)) == 0;
}

using IntegratorTable = MdTest;

TEST_F(IntegratorTable, TwentyStepsOfEveryEnsembleAndSplitAreTheEarlierStepsToTheBit) {
  const Case cases[] = {
      {"NVE", "dyE", "   ", "dyE", false, false},
      {"NVE with RATTLE", "dyE", "   ", "dyE", false, true},
      {"Nose-Hoover chain", "dyT", "NVT", "dyT", false, false},
      {"Nose-Hoover chain with RATTLE", "dyT", "NVT", "dyT", false, true},
      {"two-moment thermostat", "dyT", "yos", "dyT", false, false},
      {"Langevin", "dyT", "lan", "dyT", false, false},
      {"chain and barostat", "dyT", "NHP", "dyT", true, false},
      {"Nose thermostat with volume", "dyT", "NSP", "dyT", true, false},
      {"relaxation rule", "dyE", "   ", "rel", false, false},
      {"quench rule", "dyE", "   ", "QUD", false, false},
  };
  for (const bool split : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (split ? ", short/long split" : ", one level"));
      MdRun r;
      r.work = c.work;
      r.ensemble = c.ensemble;
      r.nstepd = 2;
      r.nstept = 0;
      r.rattle = c.rattle;
      r.dt_inner = 0.25;
      r.dt_main = 0.5;  // two inner steps per middle step
      r.langevin = std::string(c.ensemble) == "lan" ? 0.05 : 0.0;
      r.coupling = std::string(c.ensemble) == "NHP" ? "200 none" : "100 none";
      const bool nsp = std::string(c.ensemble) == "NSP";
      if (nsp) r.dt_inner = r.dt_main = 0.5;  // NSP integrates one inner step
      r.split = split;
      r.order = split && !nsp ? 2 : 1;  // NSP takes one middle step per outer step
      if (c.periodic) {
        r.structure = "water64";
        r.rlimg2 = 5.5;
      }
      ASSERT_EQ(run(r), 0) << listing.substr(listing.size() > 2000 ? listing.size() - 2000 : 0);
      ASSERT_EQ(p.clim1, split);
      ASSERT_EQ(p.mordre, r.order);
      ASSERT_FALSE(p.cmcp || p.cpred || p.cmur || p.cmur_mpi || p.cfriction);
      ASSERT_EQ(p.crattle, c.rattle);
      // Both records from the state the run ended in, the lists and levels current.
      p.cdyn = true;
      p.cwork = c.stepped;
      set_work_types(p);
      p.ckvit = 0.05;
      p.epot = fresh_energy(p, p.g_x, p.gr);
      xvinit(t.cnt, t.arr, t.dyn, false, p.g_x);
      auto earlier = std::make_unique<Partage>(p);
      Partage& q = *earlier;
      const Array<double> x0 = p.g_x;
      Integrator in(p, run_plan(t.fopt, t.eopt));
      for (int k = 0; k < 20; ++k) {
        p.nitdyn += p.npasdyn;
        q.nitdyn += q.npasdyn;
        in.step(p.g_x, p.g_pt, p.epot, p.t);
        reference_step(q, q.g_x, q.g_pt, q.epot, q.t, k == 0);
      }
      const int64_t n = 3 * static_cast<int64_t>(p.ntot_part);
      EXPECT_TRUE(same_bits(p.g_x, q.g_x, n));
      EXPECT_TRUE(same_bits(p.g_pt, q.g_pt, n));
      EXPECT_TRUE(same_bits(p.gr0, q.gr0, n) && same_bits(p.gr1, q.gr1, n));
      if (split) {
        EXPECT_TRUE(same_bits(p.gr2, q.gr2, n));
      }
      EXPECT_EQ(p.epot, q.epot);
      // The ensemble's variables: both chains, the barostat and the volume rate, the
      // Gaussian-moment variables, the box.
      for (int32_t i = 1; i <= max_links; ++i) {
        EXPECT_EQ(p.xt(i), q.xt(i)) << i;
        EXPECT_EQ(p.vt(i), q.vt(i)) << i;
        EXPECT_EQ(p.vtp(i), q.vtp(i)) << i;
      }
      EXPECT_EQ(p.vv, q.vv);
      EXPECT_EQ(p.xv, q.xv);
      EXPECT_EQ(p.sigxv, q.sigxv);
      EXPECT_EQ(p.s1, q.s1);
      EXPECT_EQ(p.ps2, q.ps2);
      EXPECT_EQ(p.vbox, q.vbox);
      EXPECT_EQ(p.dlx, q.dlx);
      // The twenty steps moved the particles (two frozen records would agree too).
      double moved = 0.0;
      for (int64_t i = 1; i <= n; ++i) moved = std::max(moved, std::abs(p.g_x(i) - x0(i)));
      EXPECT_GT(moved, 1e-3);
    }
  }
}

// The drift zeroes the atoms' fast level as it reads it for the last time before the
// next evaluation, which then finds it zero and leaves it (StepState::fast_cleared):
// positions, momenta and the next evaluation's fast level are the bits of a drift that
// leaves the level and an evaluation that zeroes it. With the atoms' own kick alone,
// and with a kick of the same level waiting from before (both read it in the pass).
TEST_F(MdTest, DriftZeroesTheFastLevelWhereItReadsItLast) {
  MdRun r;
  r.work = "dyT";
  r.ensemble = "NVT";
  r.nstepd = 2;
  r.nstept = 0;
  r.dt_inner = 0.25;
  r.dt_main = 0.5;
  ASSERT_EQ(run(r), 0) << listing;
  p.cdyn = true;
  p.epot = fresh_energy(p, p.g_x, p.gr);
  const int64_t na = 3 * static_cast<int64_t>(p.nato);
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "a kick of the level waiting" : "the atoms' own kick");
    auto copy = std::make_unique<Partage>(p);
    Partage& q = *copy;
    const Themes tq(q);
    double* g0 = p.gr0.data();
    bool nonzero = false;
    for (int64_t k = 0; k < na; ++k) nonzero = nonzero || g0[k] != 0.0;
    ASSERT_TRUE(nonzero);
    const Kick before[] = {{g0, 0.5 * p.dtc, na}};
    const Kick before_q[] = {{q.gr0.data(), 0.5 * q.dtc, na}};
    const size_t nb = waiting ? 1 : 0;
    proagx(t.eopt, t.dyopt, t.copt, t.cs, t.st, t.ls, t.dyn, t.ds, true, p.g_x.data(), p.g_pt.data(), g0, 1.0, 1.0,
           1.0, 1.0, std::span<const Kick>(before, nb), g0);
    proagx(tq.eopt, tq.dyopt, tq.copt, tq.cs, tq.st, tq.ls, tq.dyn, tq.ds, true, q.g_x.data(), q.g_pt.data(),
           q.gr0.data(), 1.0, 1.0, 1.0, 1.0, std::span<const Kick>(before_q, nb));
    EXPECT_TRUE(same_bits(p.g_x, q.g_x, na));
    EXPECT_TRUE(same_bits(p.g_pt, q.g_pt, na));
    bool zero = true;
    for (int64_t k = 0; k < na; ++k) zero = zero && g0[k] == 0.0;
    EXPECT_TRUE(zero);
    EXPECT_EQ(p.fast_cleared, g0);
    EXPECT_EQ(q.fast_cleared, nullptr);
    // The next evaluation of the fast level.
    double ep = 0.0, eq = 0.0;
    flagged_energy(p, p.g_x, ep, false, false, false);
    flagged_energy(q, q.g_x, eq, false, false, false);
    EXPECT_TRUE(same_bits(p.gr0, q.gr0, na));
    EXPECT_EQ(ep, eq);
    EXPECT_EQ(p.fast_cleared, nullptr);
  }
}

}  // namespace
}  // namespace quendar::test
