// The many-body hydrogen-bond, strong hydrogen-bond, charge-transfer and water-model
// terms: finite-difference gradients, virials, energy-only calls, thread counts and
// the one- and two-level evaluations of the energy driver.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <tuple>

#include "base/errors.hpp"
#include "support/energy.hpp"
#include "fixture.hpp"
#include "io/units.hpp"
#include "manybody_systems.hpp"
#include "nonbonded/water_model.hpp"
#include "support/held_thread.hpp"

namespace quendar::test {
namespace {

using ManyBodyGradient = RecordTest;
using ManyBodyEnergyOnly = RecordTest;
using ManyBodyThreads = RecordTest;
using ManyBodyDriver = RecordTest;

double max_abs(const std::vector<double>& g) {
  double m = 0;
  for (double v : g) m = std::max(m, std::fabs(v));
  return m;
}

// Central differences with h = 1e-5 Å: truncation ~h^2 E''' ~ 1e-10 and rounding
// ~1e-16 E/h ~ 1e-10 (the single-precision reciprocal square roots refined by a
// Newton step add ~1e-14 E/h ~ 1e-9), all below 1e-6 of the largest component.
// For a cluster without images the scalar virial is the sum of x·dE/dx.
void check_gradient(Partage& p, Term t, const char* what) {
  SCOPED_TRACE(what);
  std::vector<double> g;
  double vir = 0;
  const double e0 = run_term(p, t, &g, &vir);
  ASSERT_TRUE(std::isfinite(e0));
  ASSERT_NE(e0, 0.0);
  const double gmax = max_abs(g);
  ASSERT_GT(gmax, 0.0);
  const double h = 1e-5;
  double xg = 0;
  for (int i = 1; i <= 3 * p.nato; ++i) {
    const double x0 = p.g_x(i);
    p.g_x(i) = x0 + h;
    const double ep = run_term(p, t);
    p.g_x(i) = x0 - h;
    const double em = run_term(p, t);
    p.g_x(i) = x0;
    EXPECT_NEAR((ep - em) / (2 * h), g[static_cast<size_t>(i - 1)], 1e-6 * gmax) << "component " << i;
    xg += x0 * g[static_cast<size_t>(i - 1)];
  }
  // The virial sums the same products in another order: rounding only.
  EXPECT_NEAR(vir, xg, 1e-10 * std::max(1.0, gmax * 10.0));
}

TEST_F(ManyBodyGradient, WaterHexamerFullRangeTerm) {
  set_threads(1);
  load_hexamer(st);
  check_gradient(st, Term::lh1, "hexamer");
  // The pieces that make the term many-body are all present.
  run_term(st, Term::lh1);
  EXPECT_LT(st.elh, 0.0);
  EXPECT_NE(st.ereplh, 0.0);  // contact-pair correction
}

TEST_F(ManyBodyGradient, WaterHexamerInsideTheSwitchingZones) {
  // A wider ring puts the far pairs inside the radial switch of the bonds and of
  // the counts.
  set_threads(1);
  load_hexamer(st, 3.3);
  check_gradient(st, Term::lh1, "wide hexamer");
}

TEST_F(ManyBodyGradient, SodiumHexahydrateIonPartAndChargeTransfer) {
  set_threads(1);
  load_sodium(st);
  check_gradient(st, Term::lh1, "ion part");
  check_gradient(st, Term::tc, "charge transfer");
  run_term(st, Term::lh1);
  EXPECT_NE(st.ereplh, 0.0);  // ion part
  run_term(st, Term::tc);
  EXPECT_LT(st.etcm, 0.0);
}

TEST_F(ManyBodyGradient, FormaldehydeWater) {
  set_threads(1);
  load_formaldehyde(st);
  check_gradient(st, Term::lh2, "carbonyl term");
  run_term(st, Term::lh2);
  EXPECT_LT(st.elh, 0.0);
  EXPECT_GT(st.ereplh, 0.0);  // two partner groups: one correction pair
}

TEST_F(ManyBodyGradient, NMethylacetamideWater) {
  set_threads(1);
  load_nma_water(st);
  check_gradient(st, Term::lh1, "water acceptors, amide donor");
  check_gradient(st, Term::lh2, "amide carbonyl acceptor");
}

TEST_F(ManyBodyGradient, AmmoniumCarboxylateStrongBonds) {
  set_threads(1);
  load_ammonium_carboxylate(st);
  check_gradient(st, Term::slh, "strong hydrogen bonds");
  // The three-body part alone: without it the energy changes.
  const double e = run_term(st, Term::slh);
  st.parlh(12, 6) = st.parlh(12, 7) = 0.0;
  EXPECT_NE(run_term(st, Term::slh), e);
}

TEST_F(ManyBodyGradient, WaterModelOOTermInItsSwitchingZone) {
  set_threads(1);
  load_hexamer(st, 3.3);
  auto& p = st;
  p.cmodtp = true;
  p.cmodlh = "tip3p";
  make_lists(st, hexamer(3.3), 7.0);
  // Opposite oxygens of the ring lie in 5.75..6.25 Å, inside the switch.
  check_gradient(st, Term::lh1, "tip3p");
}

// Energy-only calls give the same energies.
TEST_F(ManyBodyEnergyOnly, EnergiesUnchangedWithoutGradients) {
  set_threads(1);
  const std::vector<std::pair<std::function<void(Partage&)>, Term>> cases = {
      {[](Partage& p) { load_hexamer(p); }, Term::lh1},          {[](Partage& p) { load_sodium(p); }, Term::lh1},
      {[](Partage& p) { load_sodium(p); }, Term::tc},            {[](Partage& p) { load_formaldehyde(p); }, Term::lh2},
      {[](Partage& p) { load_nma_water(p); }, Term::lh1},        {[](Partage& p) { load_nma_water(p); }, Term::lh2},
      {[](Partage& p) { load_ammonium_carboxylate(p); }, Term::slh}};
  for (const auto& [setup, t] : cases) {
    setup(st);
    const double e1 = run_term(st, t);
    st.cnograd = false;
    const double e2 = run_term(st, t);
    st.cnograd = true;
    EXPECT_EQ(e1, e2);
  }
}

// 1, 2 and 8 threads: only the order of the additions changes.
TEST_F(ManyBodyThreads, ThreadCountsAgree) {
  const std::vector<std::pair<std::function<void(Partage&)>, Term>> cases = {
      {[](Partage& p) { load_hexamer(p); }, Term::lh1}, {[](Partage& p) { load_sodium(p); }, Term::tc},
      {[](Partage& p) { load_sodium(p); }, Term::lh1},  {[](Partage& p) { load_nma_water(p); }, Term::lh2},
      {[](Partage& p) { load_ammonium_carboxylate(p); }, Term::slh}};
  for (const auto& [setup, t] : cases) {
    set_threads(1);
    setup(st);
    std::vector<double> g1;
    const double e1 = run_term(st, t, &g1);
    for (int nt : {2, 8}) {
      set_threads(nt);
      setup(st);
      std::vector<double> g;
      const double e = run_term(st, t, &g);
      EXPECT_NEAR(e, e1, 1e-13 * std::fabs(e1)) << nt;
      const double gm = max_abs(g1);
      for (size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], g1[i], 1e-13 * gm) << nt;
    }
  }
  set_threads(1);
}

// The groups are dealt to a team of 3 or 4 in units with columns of their own: the
// same bits from run to run, also when one thread comes late to every pass, and the
// one-thread values to rounding.
TEST_F(ManyBodyThreads, DealtGroupsGiveTheSameBitsWithALateThread) {
  auto tip3p = [](Partage& p) {
    load_nma_water(p);
    p.cmodtp = true;
    p.cmodlh = "tip3p";
  };
  const std::vector<std::tuple<const char*, std::function<void(Partage&)>, Term>> cases = {
      {"hexamer lh1", [](Partage& p) { load_hexamer(p); }, Term::lh1},
      {"sodium tc", [](Partage& p) { load_sodium(p); }, Term::tc},
      {"sodium lh1", [](Partage& p) { load_sodium(p); }, Term::lh1},
      {"nma water lh2", [](Partage& p) { load_nma_water(p); }, Term::lh2},
      {"nma tip3p lh1", tip3p, Term::lh1},
      {"ammonium carboxylate slh", [](Partage& p) { load_ammonium_carboxylate(p); }, Term::slh}};
  struct Out {
    double e = 0.0, vir = 0.0;
    std::vector<double> g;
  };
  auto run = [&](const std::function<void(Partage&)>& setup, Term t) {
    setup(st);
    Out o;
    o.e = run_term(st, t, &o.g, &o.vir);
    return o;
  };
  for (const auto& [name, setup, t] : cases) {
    SCOPED_TRACE(name);
    set_threads(1);
    const Out one = run(setup, t);
    ASSERT_NE(one.e, 0.0);
    for (int nt : {3, 4}) {
      set_threads(nt);
      const Out a = run(setup, t), b = run(setup, t);
      const Out h = run_held(1, [&] { return run(setup, t); });
      for (const Out* o : std::initializer_list<const Out*>{&b, &h}) {
        EXPECT_EQ(o->e, a.e) << nt;
        EXPECT_EQ(o->vir, a.vir) << nt;
        EXPECT_EQ(o->g, a.g) << nt;
      }
      // Only the order of the additions differs: the energy to 1e-12 of itself, the
      // virial and every gradient component to 1e-12 of the largest.
      EXPECT_NEAR(a.e, one.e, 1e-12 * std::fabs(one.e)) << nt;
      const double gm = max_abs(one.g);
      EXPECT_NEAR(a.vir, one.vir, 1e-12 * std::max(std::fabs(one.vir), gm)) << nt;
      for (size_t i = 0; i < a.g.size(); ++i) EXPECT_NEAR(a.g[i], one.g[i], 1e-12 * gm) << nt << " " << i;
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

DriverResult drive(Partage& st, const std::function<void(Partage&)>& setup, bool two) {
  setup(st);
  st.clim1 = two;
  Partage& p = st;
  const double etot = warm_energy(p, p.g_x, p.gr);
  return {etot, p.elh, p.erep, p.ephob1 + p.ephob2, p.etcm, p.eslh,
          std::vector<double>(p.gr.data(), p.gr.data() + 3 * p.nato)};
}

TEST_F(ManyBodyDriver, OneAndTwoLevelTotalsAgree) {
  auto nma_tip3p = [](Partage& p) {
    load_nma_water(p);
    p.cmodtp = true;
    p.cmodlh = "tip3p";
    p.cbox = true;  // tail correction of the O-O term
    p.vbox = 30.0 * 30.0 * 30.0;
  };
  const std::vector<std::function<void(Partage&)>> setups = {[](Partage& p) { load_sodium(p); }, nma_tip3p,
                                                             [](Partage& p) { load_ammonium_carboxylate(p); }};
  for (int nt : {1, 4}) {
    for (const auto& s : setups) {
      set_threads(nt);
      const DriverResult a = drive(st, s, false), b = drive(st, s, true);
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
