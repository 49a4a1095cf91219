// Local frames of the acceptor molecules and the water-model O-O term's worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/errors.hpp"
#include "fixture.hpp"
#include "io/units.hpp"
#include "manybody_systems.hpp"
#include "nonbonded/frames.hpp"
#include "nonbonded/localh.hpp"
#include "nonbonded/water_model.hpp"

namespace quendar::test {
namespace {

using WaterModel = RecordTest;

// O, H1, H2 (and C) as atoms 1, 2, 3 (4) of a flat coordinate array.
void set_indices(bool carbonyl) {
  LocalH& l = localh;
  l.o = 1, l.h1 = 2, l.h2 = 3;
  if (carbonyl) l.c = 4;
}

// The reciprocal square root keeps about 14 digits: 1e-13 absolute on unit axes.
constexpr double axis_tol = 1e-13;

TEST(Frames, WaterTypeWorkedValues) {
  const double x[9] = {0, 0, 0, 0.7571, 0.5859, 0, -0.7571, 0.5859, 0};
  set_indices(false);
  repere(x);
  const LocalH& l = localh;
  const double want[9] = {0, -1, 0, -1, 0, 0, 0, 0, -1};
  const double got[9] = {l.au[0], l.au[1], l.au[2], l.av[0], l.av[1], l.av[2], l.aw[0], l.aw[1], l.aw[2]};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(got[k], want[k], axis_tol) << k;
  EXPECT_NEAR(l.au[0] * l.av[0] + l.au[1] * l.av[1] + l.au[2] * l.av[2], 0.0, axis_tol);
  // Exchanging the hydrogens reverses av and aw and keeps au.
  const double y[9] = {0, 0, 0, -0.7571, 0.5859, 0, 0.7571, 0.5859, 0};
  repere(y);
  EXPECT_NEAR(l.au[1], -1.0, axis_tol);
  EXPECT_NEAR(l.av[0], 1.0, axis_tol);
  EXPECT_NEAR(l.aw[2], 1.0, axis_tol);
}

TEST(Frames, CarbonylTypeWorkedValues) {
  // O, H1, H2, C.
  const double x[12] = {0, 0, 0, 1.0, -1.8, 0, -1.0, -1.8, 0, 0, -1.2, 0};
  set_indices(true);
  repereO(x);
  const LocalH& l = localh;
  const double want[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  const double got[9] = {l.au[0], l.au[1], l.au[2], l.av[0], l.av[1], l.av[2], l.aw[0], l.aw[1], l.aw[2]};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(got[k], want[k], axis_tol) << k;
}

// A general frame: orthogonality, derivatives perpendicular to aw and equal to
// central differences of the axes (h = 1e-6: error ~1e-12, the axes' own rounding
// ~1e-14/h = 1e-8 dominates).
TEST(Frames, DerivativesMatchDifferences) {
  double x[12] = {0.1, -0.05, 0.02, 0.85, 0.55, 0.1, -0.7, 0.62, -0.15, 0.05, -1.25, 0.2};
  for (bool carbonyl : {false, true}) {
    set_indices(carbonyl);
    auto build = [&] {
      if (carbonyl)
        repereO(x), gradrep2();
      else
        repere(x), gradrep();
    };
    build();
    LocalH l = localh;
    // aw is normal to u in both frames, and to v in the water-type frame.
    if (!carbonyl) {
      EXPECT_NEAR(l.av[0] * l.aw[0] + l.av[1] * l.aw[1] + l.av[2] * l.aw[2], 0.0, axis_tol);
    }
    EXPECT_NEAR(l.au[0] * l.aw[0] + l.au[1] * l.aw[1] + l.au[2] * l.aw[2], 0.0, axis_tol);
    // (table, first coordinate index of the atom, axis)
    struct Case {
      double (*m)[3];
      int atom;
      int axis;  // 0 au, 1 av, 2 aw
    };
    std::vector<Case> cases = {{l.dwh1, 3, 2}};
    if (carbonyl) {
      cases.push_back({l.duo, 0, 0});
      cases.push_back({l.dvh2, 6, 1});
      cases.push_back({l.dwc, 9, 2});
    } else {
      cases.push_back({l.dwh2, 6, 2});
    }
    for (const Case& c : cases) {
      for (int k = 0; k < 3; ++k) {
        const double x0 = x[c.atom + k], h = 1e-6;
        auto axis = [&](double out[3]) {
          const LocalH& a = localh;
          const double* axis = c.axis == 0 ? a.au : (c.axis == 1 ? a.av : a.aw);
          for (int j = 0; j < 3; ++j) out[j] = axis[j];
        };
        double ap[3], am[3], perp = 0;
        x[c.atom + k] = x0 + h;
        build();
        axis(ap);
        x[c.atom + k] = x0 - h;
        build();
        axis(am);
        x[c.atom + k] = x0;
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR((ap[j] - am[j]) / (2 * h), c.m[j][k], 1e-7) << carbonyl << c.atom << j << k;
        const double* aw = l.aw;
        if (c.axis == 2) {
          for (int j = 0; j < 3; ++j) perp += aw[j] * c.m[j][k];
          EXPECT_NEAR(perp, 0.0, 1e-13);
        }
      }
    }
    build();
  }
}

// Two waters with their oxygens 3.0 Å apart, below the switching zone.
void load_two_waters(Partage& p, double r, const char* model) {
  Cluster c;
  const int a = add_water(c, {0, 0, 0}, {1, 0.2, 0}, {0, 1, 0});
  const int b = add_water(c, {r, 0, 0}, {0.3, 1, 0}, {1, 0, 0.5});
  c.groups = {{a, a + 1, a + 2, 0, 0, 0, 0, 0}, {b, b + 1, b + 2, 0, 0, 0, 0, 0}};
  c.molecule = {1, 2};
  load_cluster(p, c);
  p.nwi = 1, p.nwf = 2, p.npf = 2, p.nfinlh = 2;
  p.cmodtp = true;
  p.cmodlh = model;
  make_lists(p, c, 7.0);
}

TEST_F(WaterModel, TwoTip3pWatersAtThreeAngstrom) {
  set_threads(1);
  load_two_waters(st, 3.0, "tip3p");
  run_term(st, Term::lh1);
  // 582000/3^12 and -595/3^6, each pair listed once.
  EXPECT_NEAR(st.erep, 1.09514, 5e-6);
  EXPECT_NEAR(st.ephob1, -0.81619, 5e-6);
  EXPECT_NEAR(st.erep, 582000.0 / std::pow(3.0, 12), 1e-12);
  EXPECT_NEAR(st.ephob1, -595.0 / std::pow(3.0, 6), 1e-12);
  EXPECT_EQ(st.elh, 0.0);  // waters are no acceptors of the many-body term here
}

TEST_F(WaterModel, SwitchModelsAndWeights) {
  set_threads(1);
  // Inside the zone the pair energy is S(t) times the bare potential.
  const double r = 5.9, t = (r - 5.75) * 2.0, s = 1 - 10 * std::pow(t, 3) + 15 * std::pow(t, 4) - 6 * std::pow(t, 5);
  load_two_waters(st, r, "spc/e");
  run_term(st, Term::lh1);
  EXPECT_NEAR(st.erep, s * 630099.0313 / std::pow(r, 12), 1e-15);
  EXPECT_NEAR(st.ephob1, -s * 625.667 / std::pow(r, 6), 1e-14);
  // Beyond the zone, an unknown keyword, a masked partner: nothing.
  load_two_waters(st, 6.3, "tip3p");
  EXPECT_EQ(run_term(st, Term::lh1), 0.0);
  for (const char* key : {"hovik", "     ", "TIP3P"}) {
    load_two_waters(st, 3.0, key);
    std::vector<double> g;
    EXPECT_EQ(run_term(st, Term::lh1, &g), 0.0) << key;
    for (double v : g) EXPECT_EQ(v, 0.0);
  }
  load_two_waters(st, 3.0, "tip3p");
  st.ecor(4) = 0.0;  // the partner's oxygen
  EXPECT_EQ(run_term(st, Term::lh1), 0.0);
}

TEST_F(WaterModel, TailCorrectionFollowsTheVolume) {
  set_threads(1);
  load_two_waters(st, 3.0, "mpol1");
  auto& p = st;
  p.cbox = true;
  p.vbox = 1000.0;
  run_term(st, Term::lh1);
  const double bare = -595.0 / std::pow(3.0, 6);
  // Standard tail: 2 pi N^2 (-B) / (3 V rc^3) with N = 2.
  auto tail = [&](double v) { return 2 * M_PI * 4 * -595.0 / (3 * v * std::pow(6.25, 3)); };
  EXPECT_NEAR(p.ephob1, bare + tail(1000.0), 1e-14);
  p.vbox = 2000.0;
  run_term(st, Term::lh1);
  EXPECT_NEAR(p.ephob1, bare + tail(2000.0), 1e-14);
  p.cbox = false;
  run_term(st, Term::lh1);
  EXPECT_NEAR(p.ephob1, bare, 1e-15);
}

}  // namespace
}  // namespace quendar::test
