// Closed-form values of the fixed-charge field (capped, damped and switched pairs)
// and of the solver's tolerances, convergence test and sweep plan.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "energy/plan.hpp"
#include "io/units.hpp"
#include "fixture.hpp"
#include "state/constants.hpp"

using namespace quendar;
using namespace quendar::test;

namespace {

// A polarizable uncharged site at the origin and one charge q on a fixed direction
// at distance r (type 2, damping exponent a with the site's type 1).
struct OnePair {
  System s;
  std::vector<double> x;
  double q = 0.7, a;
  double dir[3] = {0.48, -0.6, 0.64};  // unit vector
  OnePair(Partage& st, double r, double a_) : a(a_) {
    s.atoms = {{0, 0, 0, 0.0, 1.0, 1}, {r * dir[0], r * dir[1], r * dir[2], q, 0.0, 2}};
    load(st, s);
    st.adamp(202) = a;
    threads(1);
    x = coords(st, s);
    charged_sites(st, x.data());
  }
};

using ChargeField = PolarTest;
using Solver = PolarTest;

double S(double t) { return 1 - 10 * t * t * t + 15 * t * t * t * t - 6 * t * t * t * t * t; }

}  // namespace

// The field at the site is q·d·f/r³ (d = site - charge = -r·dir); f for the full
// range and the short range (rswap = 2 Å) as the damping and the switches give it:
// damping weight 1 below rmind = 2.5 Å, S(0.5) = 1/2 at 2.75 Å, 0 beyond 3 Å;
// short-range plain term S(r/rswap) up to rswap (S(0.75) = 0.103515625), 0 beyond.
TEST_F(ChargeField, DampedAndSwitchedPairs) {
  const double a = 0.35;
  struct Case {
    double r, wdamp, wshort;
  } cases[] = {{1.5, 1.0, 0.103515625}, {2.75, 0.5, 0.0}, {3.2, 0.0, 0.0}};
  ASSERT_DOUBLE_EQ(S(0.5), 0.5);
  ASSERT_DOUBLE_EQ(S(0.75), 0.103515625);
  for (const auto& c : cases) {
    OnePair t(st, c.r, a);
    auto& p = st;
    const Themes th(p);
    const double g = std::exp(-a * c.r * c.r * c.r) * c.wdamp;
    const double base = t.q / (c.r * c.r * c.r);
    // The single-precision start of 1/r refined once leaves ~1e-15 relative.
    const double tol = 1e-14 * std::abs(base) * c.r;
    full_charge_field(Themes(p), t.x.data(), v1(p.e));
    for (int k = 0; k < 3; ++k) {
      const double d = -c.r * t.dir[k];
      EXPECT_NEAR(p.e(1 + k), base * d * (1 - g), tol) << c.r;
      EXPECT_NEAR(p.esc(1 + k), -base * d * g, tol) << c.r;
    }
    // Short range, correction computed here, then taken from esc.
    for (bool cflag : {true, false}) {
      p.e.fill(0.0);
      electric_field(th.eopt, th.ff, th.ff, th.st, th.chk, th.ls, th.pol, cflag, t.x.data(), v1(p.e));
      for (int k = 0; k < 3; ++k) {
        const double d = -c.r * t.dir[k];
        EXPECT_NEAR(p.e(1 + k), base * d * (c.wshort - g), tol) << c.r << " cflag " << cflag;
      }
    }
  }
}

TEST_F(ChargeField, CappedFactorBelowTheFloor) {
  // s² = 0.04 Å² < 0.1: 1/s³ is replaced by its value at s² = 0.1, 0.1^(-3/2); the
  // damping of this pair is made negligible (exp(-1e5·0.008) = 0).
  OnePair t(st, 0.2, 1e5);
  ASSERT_DOUBLE_EQ(31.622776601683775, std::pow(0.1, -1.5));
  full_charge_field(Themes(st), t.x.data(), v1(st.e));
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(st.e(1 + k), t.q * 31.622776601683775 * (-0.2 * t.dir[k]), 1e-15 * 6.5);
}

TEST_F(ChargeField, SwitchesThatLeaveTheFieldAlone) {
  // Which routine may change e and esc under cffm_classic, cnopol and the tree method.
  struct Case {
    const char* name;
    void (*set)(Partage&);
    bool full_changes, short_changes;
  } cases[] = {
      {"classic force field", [](Partage& p) { p.cffm_classic = true; }, false, false},
      {"no polarization", [](Partage& p) { p.cnopol = true; }, false, true},
      {"tree multipoles", [](Partage& p) { p.modlong = LongRange::tree; }, false, true},
  };
  for (const auto& c : cases) {
    for (bool full : {true, false}) {
      // The tree method's full-range field is its own charge pass over the tree (tests
      // of the tree method); here only its short-range field.
      if (full && std::string(c.name) == "tree multipoles") continue;
      OnePair t(st, 1.5, 0.35);
      c.set(st);
      auto& p = st;
      const Themes th(p);
      p.e.fill(-9.0);
      p.esc.fill(-7.0);
      if (full) full_charge_field(Themes(p), t.x.data(), v1(p.e));
      else electric_field(th.eopt, th.ff, th.ff, th.st, th.chk, th.ls, th.pol, true, t.x.data(), v1(p.e));
      const bool changed = p.e(1) != -9.0;
      EXPECT_EQ(changed, full ? c.full_changes : c.short_changes) << c.name << (full ? " full" : " short");
      if (!(full ? c.full_changes : c.short_changes)) {
        EXPECT_EQ(p.esc(1), -7.0) << c.name;
      }
    }
  }
}

TEST_F(Solver, TolerancesOfTheTwoCriteria) {
  // tol = 10^-nconmu / 4.8 e Å; critdal = (nconmax·tol)², critda = (tol·N)², N the
  // sites of the solve (18 for the hexamer).
  System s = hexamer();
  load(st, s);
  threads(1);
  st.nconmu = 5;
  st.nconmax = 3;
  auto x = coords(st, s);
  energy_full(st, x.data());
  const double tol = 1e-5 / 4.8;
  EXPECT_NEAR(st.critdal, 9 * tol * tol, 1e-15 * 9 * tol * tol);
  EXPECT_NEAR(st.critda, 324 * tol * tol, 1e-15 * 324 * tol * tol);
}

TEST_F(Solver, ConvergenceTestBounds) {
  auto& p = st;
  p = Partage{};
  p.critda = 1.0;
  p.critdal = 1.0;
  struct Case {
    double diff, difmax;
    bool pass;
  } cases[] = {
      {1.0, 1.0, true},         // both at their bounds
      {1.0000001, 0.5, false},  // summed change above its bound
      {0.5, 1.0000001, false},  // largest change above, sum not ten times below
      {0.01, 1.43, true},       // sum at a hundredth: the largest may reach 1.2²
      {0.01, 1.44, false},      // ... but not 1.44
      {0.0100001, 1.2, false},
      {NAN, 0.0, false},
      {0.0, NAN, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cscf({p.critda, p.critdal}, c.diff, c.difmax), c.pass) << c.diff << " " << c.difmax;
}

TEST_F(Solver, CheapSweepsAfterAFullSweep) {
  // nval = ⌊√(difmax/critdal)⌋: up to 10 no cheap sweep, 11..99 one, 100 and more
  // two (bounds 1, 2, 3 on the sweep count from the switch); in the alchemical
  // re-solve the bound is nitermu and the switch needs nval ≥ 5.
  auto& p = st;
  struct Case {
    bool alc;
    double nval;
    int32_t nmaxc;
    bool cswitch;
  } cases[] = {{false, 10, 1, false}, {false, 11, 2, true},  {false, 99, 2, true},
               {false, 100, 3, true}, {true, 4, 7, false},   {true, 5, 7, true}};
  for (const auto& c : cases) {
    p = Partage{};
    p.critdal = 1.0;
    p.nitermu = 7;
    p.cenergy_alc = c.alc;
    bool sw = false;
    EXPECT_EQ(cheap_sweeps({p.critda, p.critdal}, p, p, c.nval * c.nval, sw), c.nmaxc) << c.nval;
    EXPECT_EQ(sw, c.cswitch) << c.nval;
  }
}

TEST_F(Solver, SingleSiteKeepsItsGuess) {
  System s;
  s.atoms = {{0, 0, 0, 0.0, 1.0, 1}, {0, 0, 3.0, 0.5, 0.0, 2}};
  load(st, s);
  threads(1);
  auto& p = st;
  auto x = coords(st, s);
  for (int k = 1; k <= 3; ++k) p.p1(k) = 0.1 * k;
  quendar::optind(long_range_field(p.modlong), SolverView(Themes(p)), p.stdout_mult_file, true, x.data(), v1(p.e),
                  v1(p.p1), v1(p.p2));
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(p.p1(k), 0.1 * k);
  EXPECT_EQ(p.optind_iter, 0);
  EXPECT_EQ(p.moyit1 + p.moyit2, 0);
  EXPECT_EQ(p.niter_mu_aveg, 0);
}

TEST_F(Solver, PassingAtTheLastSweepStillWarns) {
  System s = hexamer();
  load(st, s);
  threads(1);
  auto x = coords(st, s);
  energy_full(st, x.data());
  const int32_t k = st.optind_iter;
  ASSERT_GT(k, 2);
  std::vector<double> ref(st.p1.data() + 5, st.p1.data() + 5 + 54);
  st.nitermu = k;
  std::ostringstream out;
  io::set_listing(&out);
  energy_full(st, x.data());
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(), "WARNING: Reached maximum optind iteration. " + std::to_string(k) + "\n");
  // The same sweeps ran: the result is the converged one.
  EXPECT_EQ(std::vector<double>(st.p1.data() + 5, st.p1.data() + 5 + 54), ref);
}

// A solve that uses every sweep without passing the test is counted as not
// converged (the energy report says so); one that passes at its last sweep is not.
TEST_F(Solver, SolvesThatRunOutAreCounted) {
  System s = hexamer();
  load(st, s);
  threads(1);
  auto x = coords(st, s);
  energy_full(st, x.data());
  const int32_t k = st.optind_iter;
  ASSERT_GT(k, 2);
  EXPECT_EQ(st.nfail_mu_aveg, 0);
  st.nitermu = k;
  std::ostringstream out;
  io::set_listing(&out);
  energy_full(st, x.data());
  EXPECT_EQ(st.nfail_mu_aveg, 0);
  st.nitermu = k - 1;
  energy_full(st, x.data());
  io::set_listing(nullptr);
  EXPECT_GT(st.nfail_mu_aveg, 0);
  EXPECT_LE(st.nfail_mu_aveg, st.niter_mu_aveg);
}

TEST_F(Solver, MixingAndSweepKindsReachTheSameDipoles) {
  // With cmcor = 0.5 each sweep moves half-way; with the short-range dipole field
  // option every sweep of a full-range solve is a full one (no cheap sweep).
  System s = hexamer();
  load(st, s);
  threads(1);
  auto x = coords(st, s);
  energy_full(st, x.data());
  EXPECT_GT(st.moyit1, 0);  // this guess is far enough off to take cheap sweeps
  std::vector<double> ref(st.p1.data() + 5, st.p1.data() + 5 + 54);
  load(st, s);
  st.cmcor = 0.5;
  energy_full(st, x.data());
  // Both stop at 1e-10 D (2e-11 e Å) per site.
  for (int c = 0; c < 54; ++c) EXPECT_NEAR(st.p1(c + 1), ref[c], 1e-10) << c;
  load(st, s);
  st.celectric_pol = true;
  st.rpol2 = 50.0;  // the list field reaches every pair of the hexamer
  st.rswas = 1.0;
  st.rdom = 0.0;
  st.rclh = 0.3;
  energy_full(st, x.data());
  EXPECT_EQ(st.moyit1, 0);
  EXPECT_GT(st.moyit2, 0);
}
