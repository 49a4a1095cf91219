// Counter-ion placement on hand-made sites: the potential of the solute decides the
// site, a second ion avoids the first, equal sites go to the lower number, the moves
// take every target from the positions before any move, and coincident or blocked
// sites leave the ions where they are.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

#include "analysis/counter_ions.hpp"
#include "base/stop.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

using P3 = std::array<double, 3>;

struct Ions {
  StructureState st;
  Array<double, 1> x, pm;
  // Solute atoms (positions, charges), then the ions, then the extra centres.
  Ions(const std::vector<P3>& solute, const std::vector<double>& q, const std::vector<P3>& ions,
       const std::vector<P3>& centres) {
    const int32_t ns = static_cast<int32_t>(solute.size()), ni = static_cast<int32_t>(ions.size());
    st.nato = ns + ni;
    st.natc = st.ntot_part = st.nato + static_cast<int32_t>(centres.size());
    st.qq.allocate(Range(0, st.natc));
    st.qq.fill(0.0);
    x.allocate(Range(3 * st.natc));
    pm.allocate(Range(3 * st.natc));
    pm.fill(0.0);
    st.qtot = 0.0;
    int32_t i = 0;
    auto put = [&](const P3& p) {
      ++i;
      for (int c = 0; c < 3; ++c) x(3 * i - 2 + c) = p[static_cast<size_t>(c)];
    };
    for (int32_t k = 0; k < ns; ++k) {
      put(solute[static_cast<size_t>(k)]);
      st.qq(i) = q[static_cast<size_t>(k)];
      st.qtot += st.qq(i);
    }
    for (const P3& p : ions) {
      put(p);
      st.qq(i) = st.qtot > 0 ? -1.0 : 1.0;
    }
    for (const P3& p : centres) put(p);
  }
  P3 at(int32_t i) const { return {x(3 * i - 2), x(3 * i - 1), x(3 * i)}; }
  void place() { catsol(st, true, x, pm); }
};

TEST(CounterIons, TheIonTakesTheSiteOfHighestPotential) {
  // +1 at the origin; the chloride starts 20 Å away; centres at 3, 4 and 5 Å.
  Ions s({{0, 0, 0}}, {1.0}, {{0, 0, -20}}, {{4, 0, 0}, {3, 0, 0}, {5, 0, 0}});
  s.place();
  EXPECT_EQ(s.at(2), (P3{3, 0, 0}));
  EXPECT_EQ(s.at(4), (P3{0, 0, -20}));  // the centre takes the ion's place
  EXPECT_EQ(s.at(3), (P3{4, 0, 0}));
  EXPECT_EQ(s.at(5), (P3{5, 0, 0}));
}

TEST(CounterIons, TheSecondIonAvoidsTheFirst) {
  // +2: the first chloride takes the 3 Å site (2/3); then 2/r - 1/|x - x1| is 0.418 at
  // (-3.5, 0, 0) and 0.397 at (0, 3.2, 0), though the latter lies nearer the solute.
  Ions s({{0, 0, 0}}, {2.0}, {{0, 0, -40}, {0, 0, 40}}, {{0, 3.2, 0}, {3, 0, 0}, {-3.5, 0, 0}});
  s.place();
  EXPECT_EQ(s.at(2), (P3{3, 0, 0}));
  EXPECT_EQ(s.at(3), (P3{-3.5, 0, 0}));
  EXPECT_EQ(s.at(4), (P3{0, 3.2, 0}));
}

TEST(CounterIons, ANegativeSoluteGetsThreeCations) {
  // -2.6 rounds to three sodium ions; the three near centres are taken.
  Ions s({{0, 0, 0}}, {-2.6}, {{30, 0, 0}, {0, 30, 0}, {0, 0, 30}},
         {{3, 0, 0}, {-3, 0, 0}, {0, 3, 0}, {0, 0, 25}});
  s.place();
  std::vector<P3> got = {s.at(2), s.at(3), s.at(4)};
  std::sort(got.begin(), got.end());
  std::vector<P3> want = {{-3, 0, 0}, {0, 3, 0}, {3, 0, 0}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(CounterIons, EqualSitesGoToTheLowerNumber) {
  Ions s({{0, 0, 0}}, {1.0}, {{0, 0, -20}}, {{-3, 0, 0}, {3, 0, 0}});
  s.place();
  EXPECT_EQ(s.at(2), (P3{-3, 0, 0}));
  EXPECT_EQ(s.at(3), (P3{0, 0, -20}));
}

TEST(CounterIons, EachIonEndsOnItsSiteAsItWasBeforeTheMoves) {
  // +2: ion A (atom 2) takes the centre at 3 Å, ion B (atom 3) then the start of A
  // (2/4 - 1/5 = 0.3 against 0.02 at its own start). A at the centre, B at A's start,
  // the centre at B's start.
  Ions s({{0, 0, 0}}, {2.0}, {{0, 0, 4}, {0, 0, -50}}, {{3, 0, 0}});
  s.place();
  EXPECT_EQ(s.at(2), (P3{3, 0, 0}));
  EXPECT_EQ(s.at(3), (P3{0, 0, 4}));
  EXPECT_EQ(s.at(4), (P3{0, 0, -50}));
}

TEST(CounterIons, CoincidentAndBlockedSitesLeaveTheIonsInPlace) {
  std::ostringstream os;
  io::set_listing(&os);
  // Two ions appended at the origin, no extra centre: the first stays on its own
  // site, the other sites coincide with it.
  {
    Ions s({{1, 0, 0}, {-1, 0, 0}}, {1.0, 1.0}, {{0, 0, 0}, {0, 0, 0}}, {});
    s.place();
    EXPECT_EQ(s.at(3), (P3{0, 0, 0}));
    EXPECT_EQ(s.at(4), (P3{0, 0, 0}));
    EXPECT_EQ(s.at(1), (P3{1, 0, 0}));
  }
  // A lone ion at the origin, its counter-ions there too: every site is blocked.
  {
    Ions s({{0, 0, 0}}, {2.0}, {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}});
    s.place();
    EXPECT_EQ(s.at(2), (P3{0, 0, 0}));
    EXPECT_EQ(s.at(3), (P3{0, 0, 0}));
  }
  io::set_listing(nullptr);
  EXPECT_NE(os.str().find("Warning catsol : no free site"), std::string::npos) << os.str();
}

TEST(CounterIons, MoreIonsThanAtomsIsRefused) {
  Ions s({}, {}, {}, {{1, 0, 0}});
  s.st.qtot = 2.0;
  std::ostringstream os;
  io::set_listing(&os);
  EXPECT_THROW(s.place(), run_stopped);
  io::set_listing(nullptr);
  EXPECT_NE(os.str().find("Error catsol"), std::string::npos);
}

}  // namespace
}  // namespace quendar::test
