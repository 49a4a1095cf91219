// The many-body hydrogen-bond, strong hydrogen-bond, charge-transfer and water-model
// terms: finite-difference gradients, virials, energy-only calls, thread counts and
// the one- and two-level evaluations of the energy driver.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "base/errors.hpp"
#include "energy/eneri.hpp"
#include "io/units.hpp"
#include "manybody_systems.hpp"
#include "nonbonded/water_model.hpp"

namespace quendar::test {
namespace {

double max_abs(const std::vector<double>& g) {
  double m = 0;
  for (double v : g) m = std::max(m, std::fabs(v));
  return m;
}

// Central differences with h = 1e-5 Å: truncation ~h^2 E''' ~ 1e-10 and rounding
// ~1e-16 E/h ~ 1e-10 (the single-precision reciprocal square roots refined by a
// Newton step add ~1e-14 E/h ~ 1e-9), all below 1e-6 of the largest component.
// For a cluster without images the scalar virial is the sum of x·dE/dx.
void check_gradient(Term t, const char* what) {
  SCOPED_TRACE(what);
  auto& p = partage;
  std::vector<double> g;
  double vir = 0;
  const double e0 = run_term(t, &g, &vir);
  ASSERT_TRUE(std::isfinite(e0));
  ASSERT_NE(e0, 0.0);
  const double gmax = max_abs(g);
  ASSERT_GT(gmax, 0.0);
  const double h = 1e-5;
  double xg = 0;
  for (int i = 1; i <= 3 * p.nato; ++i) {
    const double x0 = p.g_x(i);
    p.g_x(i) = x0 + h;
    const double ep = run_term(t);
    p.g_x(i) = x0 - h;
    const double em = run_term(t);
    p.g_x(i) = x0;
    EXPECT_NEAR((ep - em) / (2 * h), g[static_cast<size_t>(i - 1)], 1e-6 * gmax) << "component " << i;
    xg += x0 * g[static_cast<size_t>(i - 1)];
  }
  // The virial sums the same products in another order: rounding only.
  EXPECT_NEAR(vir, xg, 1e-10 * std::max(1.0, gmax * 10.0));
}

TEST(ManyBodyGradient, WaterHexamerFullRangeTerm) {
  set_threads(1);
  load_hexamer();
  check_gradient(Term::lh1, "hexamer");
  // The pieces that make the term many-body are all present.
  run_term(Term::lh1);
  EXPECT_LT(partage.elh, 0.0);
  EXPECT_NE(partage.ereplh, 0.0);  // contact-pair correction
}

TEST(ManyBodyGradient, WaterHexamerInsideTheSwitchingZones) {
  // A wider ring puts the far pairs inside the radial switch of the bonds and of
  // the counts.
  set_threads(1);
  load_hexamer(3.3);
  check_gradient(Term::lh1, "wide hexamer");
}

TEST(ManyBodyGradient, SodiumHexahydrateIonPartAndChargeTransfer) {
  set_threads(1);
  load_sodium();
  check_gradient(Term::lh1, "ion part");
  check_gradient(Term::tc, "charge transfer");
  run_term(Term::lh1);
  EXPECT_NE(partage.ereplh, 0.0);  // ion part
  run_term(Term::tc);
  EXPECT_LT(partage.etcm, 0.0);
}

TEST(ManyBodyGradient, FormaldehydeWater) {
  set_threads(1);
  load_formaldehyde();
  check_gradient(Term::lh2, "carbonyl term");
  run_term(Term::lh2);
  EXPECT_LT(partage.elh, 0.0);
  EXPECT_GT(partage.ereplh, 0.0);  // two partner groups: one correction pair
}

TEST(ManyBodyGradient, NMethylacetamideWater) {
  set_threads(1);
  load_nma_water();
  check_gradient(Term::lh1, "water acceptors, amide donor");
  check_gradient(Term::lh2, "amide carbonyl acceptor");
}

TEST(ManyBodyGradient, AmmoniumCarboxylateStrongBonds) {
  set_threads(1);
  load_ammonium_carboxylate();
  check_gradient(Term::slh, "strong hydrogen bonds");
  // The three-body part alone: without it the energy changes.
  const double e = run_term(Term::slh);
  partage.parlh(12, 6) = partage.parlh(12, 7) = 0.0;
  EXPECT_NE(run_term(Term::slh), e);
}

TEST(ManyBodyGradient, WaterModelOOTermInItsSwitchingZone) {
  set_threads(1);
  load_hexamer(3.3);
  auto& p = partage;
  p.cmodtp = true;
  p.cmodlh = "tip3p";
  make_lists(hexamer(3.3), 7.0);
  // Opposite oxygens of the ring lie in 5.75..6.25 Å, inside the switch.
  check_gradient(Term::lh1, "tip3p");
}

// Energy-only calls give the same energies.
TEST(ManyBodyEnergyOnly, EnergiesUnchangedWithoutGradients) {
  set_threads(1);
  const std::vector<std::pair<std::function<void()>, Term>> cases = {
      {[] { load_hexamer(); }, Term::lh1},          {[] { load_sodium(); }, Term::lh1},
      {[] { load_sodium(); }, Term::tc},            {[] { load_formaldehyde(); }, Term::lh2},
      {[] { load_nma_water(); }, Term::lh1},        {[] { load_nma_water(); }, Term::lh2},
      {[] { load_ammonium_carboxylate(); }, Term::slh}};
  for (const auto& [setup, t] : cases) {
    setup();
    const double e1 = run_term(t);
    partage.cnograd = false;
    const double e2 = run_term(t);
    partage.cnograd = true;
    EXPECT_EQ(e1, e2);
  }
}

// 1, 2 and 8 threads: only the order of the additions changes.
TEST(ManyBodyThreads, ThreadCountsAgree) {
  const std::vector<std::pair<std::function<void()>, Term>> cases = {
      {[] { load_hexamer(); }, Term::lh1}, {[] { load_sodium(); }, Term::tc},
      {[] { load_sodium(); }, Term::lh1},  {[] { load_nma_water(); }, Term::lh2},
      {[] { load_ammonium_carboxylate(); }, Term::slh}};
  for (const auto& [setup, t] : cases) {
    set_threads(1);
    setup();
    std::vector<double> g1;
    const double e1 = run_term(t, &g1);
    for (int nt : {2, 8}) {
      set_threads(nt);
      setup();
      std::vector<double> g;
      const double e = run_term(t, &g);
      EXPECT_NEAR(e, e1, 1e-13 * std::fabs(e1)) << nt;
      const double gm = max_abs(g1);
      for (size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], g1[i], 1e-13 * gm) << nt;
    }
  }
  set_threads(1);
}

// The energy driver: a one-level evaluation and a two-level one give the same
// totals, components and gradient.
struct DriverResult {
  double etot, elh, erep, ephob, etcm, eslh;
  std::vector<double> g;
};

DriverResult drive(const std::function<void()>& setup, bool two) {
  setup();
  auto& p = partage;
  p.clim1 = two;
  p.ccorre0 = true;
  p.ccorre1 = two;
  double etot = 0.0;
  eneri(p, p.g_x, etot, p.gr);
  return {etot, p.elh, p.erep, p.ephob1 + p.ephob2, p.etcm, p.eslh,
          std::vector<double>(p.gr.data(), p.gr.data() + 3 * p.nato)};
}

TEST(ManyBodyDriver, OneAndTwoLevelTotalsAgree) {
  auto nma_tip3p = [] {
    load_nma_water();
    partage.cmodtp = true;
    partage.cmodlh = "tip3p";
    partage.cbox = true;  // tail correction of the O-O term
    partage.vbox = 30.0 * 30.0 * 30.0;
  };
  const std::vector<std::function<void()>> setups = {[] { load_sodium(); }, nma_tip3p,
                                                     [] { load_ammonium_carboxylate(); }};
  for (int nt : {1, 4}) {
    for (const auto& s : setups) {
      set_threads(nt);
      const DriverResult a = drive(s, false), b = drive(s, true);
      ASSERT_NE(a.etot, 0.0);
      // The same terms summed in another order: rounding only.
      const double tol = 1e-12 * std::max(1.0, std::fabs(a.etot));
      EXPECT_NEAR(a.etot, b.etot, tol) << nt;
      EXPECT_NEAR(a.elh, b.elh, tol);
      EXPECT_NEAR(a.erep, b.erep, tol);
      EXPECT_NEAR(a.ephob, b.ephob, tol);
      EXPECT_NEAR(a.etcm, b.etcm, tol);
      EXPECT_NEAR(a.eslh, b.eslh, tol);
      const double gm = max_abs(a.g);
      for (size_t i = 0; i < a.g.size(); ++i) EXPECT_NEAR(a.g[i], b.g[i], 1e-12 * gm) << i;
    }
  }
  set_threads(1);
}

}  // namespace
}  // namespace quendar::test
