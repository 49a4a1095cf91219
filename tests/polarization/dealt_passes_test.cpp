// The passes of the polarization dealt to the threads as units (the field of the
// charges, the all-pairs and the list dipole fields of every solver sweep and its
// blocks of sites, the polarization gradient): the same bits from run to run at a
// team of 3 and of 4, also when one thread comes late to every pass, and the
// one-thread values to rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "io/units.hpp"
#include "support/held_thread.hpp"

using namespace quendar;
using namespace quendar::test;

namespace {

using DealtPasses = PolarTest;

struct Result {
  double e;
  int32_t sweeps;
  std::vector<double> eelec, p1, g;
};

// The full-range level (all pairs) or the short-range level (the pair lists).
Result evaluate(Partage& p, const std::vector<double>& x, int n, bool full) {
  Result r;
  r.e = full ? energy_full(p, x.data(), &r.g) : energy_short(p, x.data(), &r.g);
  r.sweeps = p.optind_iter;
  r.eelec.assign(v1(p.e), v1(p.e) + 3 * n);
  r.p1.assign(v1(p.p1), v1(p.p1) + 3 * n);
  return r;
}

// The 30-atom chain continued to 700 atoms on a wider helix (nine atoms a turn, 1.6 Å
// apart), so that the solver's pass over the sites has several blocks to deal.
System chain700() {
  System s;
  for (int i = 0; i < 700; ++i) {
    const double t = 2.0 * M_PI * i / 9.0;
    s.atoms.push_back({2.4 * std::cos(t) + 0.05 * (i % 3), 2.4 * std::sin(t), 0.6 * i,
                       (i % 2 ? 0.35 : -0.35) * (1 + 0.1 * (i % 5)), i % 3 == 2 ? 0.3 : 0.7, i % 3 == 2 ? 2 : 1});
  }
  for (int i = 1; i < 700; ++i) s.excl.push_back({i, i + 1});
  for (int i = 1; i < 699; ++i) s.excl.push_back({i, i + 2});
  s.pmax1 = 0.9;
  s.pmax2 = 0.5;
  return s;
}

TEST_F(DealtPasses, SameBitsWhicheverThreadRunsAUnit) {
  struct Case {
    const char* name;
    System (*system)();
    bool full;
    // Largest gradient difference from one thread, relative to the largest component:
    // rounding of sums over the partners. A component of the long chain sums some 700
    // pair terms of alternating sign and far larger size, and its rounding alone
    // reaches a few 1e-12 of the largest component.
    double gtol;
  };
  for (const Case& c : {Case{"molecule30", molecule30, true, 1e-12}, Case{"hexamer", hexamer, true, 1e-12},
                        Case{"molecule30 short", molecule30, false, 1e-12},
                        Case{"hexamer short", hexamer, false, 1e-12}, Case{"chain700", chain700, true, 1e-11}}) {
    const System s = c.system();
    load(st, s);
    if (!c.full) {
      // The short level of the split; the charge field switched off from 4 Å, so that
      // the chain's sites beyond their excluded neighbours feel it.
      st.clim1 = true;
      st.rpol1 = 6.0;
      st.rpol2 = 5.0;
      st.rswap = 4.0;
    }
    const std::vector<double> x = coords(st, s);
    const int n = static_cast<int>(s.atoms.size());
    threads(1);
    const Result one = evaluate(st, x, n, c.full);
    for (int nt : {3, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(nt));
      threads(nt);
      const Result a = evaluate(st, x, n, c.full), b = evaluate(st, x, n, c.full);
      for (int late : {0, nt - 1}) {
        const Result h = run_held(late, [&] { return evaluate(st, x, n, c.full); });
        for (const Result* r : std::initializer_list<const Result*>{&b, &h}) {
          EXPECT_EQ(r->e, a.e) << late;
          EXPECT_EQ(r->eelec, a.eelec);
          EXPECT_EQ(r->p1, a.p1);
          EXPECT_EQ(r->g, a.g);
        }
      }
      // Against one thread only the order of the additions differs: the field and the
      // dipoles (the same number of sweeps) to 1e-12 of their largest entry, the energy
      // to 1e-12 of itself, the gradient to the case's bound.
      ASSERT_GT(max_abs(one.eelec), 0.0);
      EXPECT_NEAR(a.e, one.e, 1e-12 * std::fabs(one.e));
      EXPECT_LE(rel_diff(one.eelec, a.eelec), 1e-12);
      EXPECT_LE(rel_diff(one.p1, a.p1), 1e-12);
      EXPECT_LE(rel_diff(one.g, a.g), c.gtol);
      EXPECT_EQ(a.sweeps, one.sweeps);
    }
  }
  threads(1);
}

// However a solve ends (passing the test, or at its last sweep) and whether its sweeps
// mix the old dipoles in or not, the dipoles it returns are the values the law gave at
// its last sweep, on one thread and on a team (where the pass over the blocks makes the
// next sweep's dipoles in its own region), the same bits from run to run.
TEST_F(DealtPasses, SolveReturnsItsLastSweepsDipolesHoweverItEnds) {
  const System s = chain700();
  const int n = static_cast<int>(s.atoms.size());
  load(st, s);
  const std::vector<double> x = coords(st, s);
  threads(1);
  energy_full(st, x.data());
  ASSERT_GT(st.optind_iter, 3);
  ASSERT_GT(st.moyit1, 0);  // the solve switches to cheap sweeps and back
  for (double mix : {0.0, 0.5})
    for (bool runs_out : {false, true})
      for (int nt : {1, 3}) {
        SCOPED_TRACE("mix " + std::to_string(mix) + (runs_out ? ", runs out" : ", passes") + ", threads " +
                     std::to_string(nt));
        std::vector<double> first;
        for (int run = 0; run < 2; ++run) {
          load(st, s);
          st.cmcor = mix;
          if (runs_out) st.nitermu = 3;
          threads(nt);
          std::ostringstream out;
          io::set_listing(&out);
          energy_full(st, x.data());
          io::set_listing(nullptr);
          EXPECT_EQ(out.str().empty(), !runs_out);
          const std::vector<double> p1(v1(st.p1), v1(st.p1) + 3 * n), px1(st.px1.data(), st.px1.data() + 3 * n);
          EXPECT_EQ(p1, px1);
          if (run == 0) {
            first = p1;
          } else {
            EXPECT_EQ(p1, first);
          }
        }
      }
  threads(1);
}

}  // namespace
