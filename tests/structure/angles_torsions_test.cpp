#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "base/errors.hpp"
#include "graph_fixture.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {
namespace {

using Angles = test::GraphTest;
using Torsions = test::GraphTest;

using test::Bonds;
using test::make_graph;

std::array<int32_t, 3> angle(const Partage& st, int32_t k) {
  return {st.mangle(1, k), st.mangle(2, k), st.mangle(3, k)};
}
std::array<int32_t, 4> torsion(const Partage& st, int32_t k) {
  return {st.mtor(1, k), st.mtor(2, k), st.mtor(3, k), st.mtor(4, k)};
}

TEST_F(Angles, FarAtomOfLowerBondComesFirst) {
  make_graph(st, 3, {{1, 2}, {2, 3}});
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  ASSERT_EQ(st.nang, 1);
  EXPECT_EQ(angle(st, 1), (std::array<int32_t, 3>{1, 2, 3}));
  make_graph(st, 3, {{2, 1}, {2, 3}});
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  ASSERT_EQ(st.nang, 1);
  EXPECT_EQ(angle(st, 1), (std::array<int32_t, 3>{1, 2, 3}));
  EXPECT_EQ(st.maxang, 1);
  for (int32_t a = 1; a <= 3; ++a) {
    EXPECT_EQ(st.list_bending(0, a), 1);
    EXPECT_EQ(st.list_bending(1, a), 1);
  }
}

TEST_F(Angles, NoBondsAndSpareColumnsOfAlchemy) {
  make_graph(st, 2, {});
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  EXPECT_EQ(st.nang, 0);
  EXPECT_EQ(st.maxang, 0);
  st.calch = true;
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  EXPECT_EQ(st.maxang, 100);
  EXPECT_EQ(st.list_bending(0, 1), 0);
}

TEST_F(Angles, Sp3CentreIsApexOfSix) {
  make_graph(st, 5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}});
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  EXPECT_EQ(st.nang, 6);
  for (int32_t k = 1; k <= 6; ++k) EXPECT_EQ(st.mangle(2, k), 1);
  EXPECT_EQ(st.list_bending(0, 1), 6);
}

// Every unordered pair of bonds sharing an atom gives one angle with that apex.
TEST_F(Angles, CountIsSumOfPairsPerApexOnRandomGraphs) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const Bonds b = test::random_graph(60, seed, 6);
    make_graph(st, 60, b);
    defang(t.aopt, t.cnt, t.arr, t.con, t.top);
    int32_t expect = 0;
    for (int32_t a = 1; a <= 60; ++a) {
      const int32_t d = st.list_stretch(0, a);
      expect += d * (d - 1) / 2;
    }
    EXPECT_EQ(st.nang, expect) << "seed " << seed;
    std::set<std::array<int32_t, 3>> seen;
    for (int32_t k = 1; k <= st.nang; ++k) {
      auto t = angle(st, k);
      if (t[0] > t[2]) std::swap(t[0], t[2]);
      EXPECT_TRUE(seen.insert(t).second);
    }
    // The per-atom index lists each angle under its three atoms, ascending.
    for (int32_t a = 1; a <= 60; ++a)
      for (int32_t l = 2; l <= st.list_bending(0, a); ++l)
        EXPECT_LT(st.list_bending(l - 1, a), st.list_bending(l, a));
  }
}

// The per-atom index list has as many rows as the most angles of one atom: none, one
// (a chain of three), six (an sp3 apex), and the limit of twenty (six neighbours, five
// of them bonded on: 15 angles at the apex and 5 through it).
TEST_F(Angles, IndexListRowsFollowTheStructure) {
  Bonds twenty;
  for (int32_t k = 2; k <= 7; ++k) twenty.emplace_back(1, k);
  for (int32_t k = 2; k <= 6; ++k) twenty.emplace_back(k, k + 6);
  const struct { int32_t natoms; Bonds bonds; int32_t rows; } cases[] = {
      {2, {}, 0}, {3, {{1, 2}, {2, 3}}, 1}, {5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}}, 6}, {12, twenty, 20}};
  for (const auto& c : cases) {
    make_graph(st, c.natoms, c.bonds);
    defang(t.aopt, t.cnt, t.arr, t.con, t.top);
    EXPECT_EQ(st.list_bending.lbound(1), 0) << c.rows;
    EXPECT_EQ(st.list_bending.ubound(1), c.rows);
    EXPECT_EQ(st.list_bending.extent(2), c.natoms) << c.rows;
    int32_t most = 0;
    for (int32_t a = 1; a <= c.natoms; ++a) most = std::max(most, st.list_bending(0, a));
    EXPECT_EQ(most, c.rows);
  }
  EXPECT_EQ(st.list_bending(0, 1), max_angles_atom);
}

TEST_F(Angles, TwentyFirstAngleAtOneAtomStops) {
  // Atom 1 with six neighbours (15 angles at the apex), each neighbour bonded to a
  // further atom (one more angle through atom 1 each): the 21st angle overflows.
  Bonds b;
  for (int32_t k = 2; k <= 7; ++k) b.emplace_back(1, k);
  for (int32_t k = 2; k <= 7; ++k) b.emplace_back(k, k + 6);
  make_graph(st, 13, b);
  for (int32_t a = 1; a <= 13; ++a) st.neq2(a) = 100 + a;
  std::ostringstream out;
  io::set_listing(&out);
  try {
    defang(t.aopt, t.cnt, t.arr, t.con, t.top);
    FAIL() << "no stop";
  } catch (const run_stopped& e) {
    EXPECT_EQ(e.status, 1);
  }
  io::set_listing(nullptr);
  // The overflowing angle is (2, 1, ...) etc.; its three file numbers are printed.
  EXPECT_NE(out.str().find("\n\n Error in defang: nmax_angle too small, must stop "), std::string::npos);
  EXPECT_EQ(out.str().substr(0, 2), "\n\n");
}

TEST_F(Torsions, EthaneHasNineAboutItsCentralBond) {
  // C1-C2 with three hydrogens on each carbon.
  make_graph(st, 8, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}, {2, 7}, {2, 8}});
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  deftor(t.cnt, t.arr, t.con, t.top);
  EXPECT_EQ(st.ntor(1), 9);
  for (int32_t t = 1; t <= 9; ++t) {
    EXPECT_EQ(st.mtor(2, t), 1);
    EXPECT_EQ(st.mtor(3, t), 2);
  }
  // Nine columns do not fit the four the table had: it was grown.
  EXPECT_GE(st.maxtor, 9);
  EXPECT_EQ(st.list_torsion_0(0, 1), 9);
  EXPECT_EQ(st.list_torsion_0(0, 3), 3);
}

TEST_F(Torsions, ChainOrientationFollowsCentralBond) {
  make_graph(st, 4, {{1, 2}, {2, 3}, {3, 4}});
  deftor(t.cnt, t.arr, t.con, t.top);
  ASSERT_EQ(st.ntor(1), 1);
  EXPECT_EQ(torsion(st, 1), (std::array<int32_t, 4>{1, 2, 3, 4}));
  make_graph(st, 4, {{1, 2}, {3, 2}, {3, 4}});
  deftor(t.cnt, t.arr, t.con, t.top);
  ASSERT_EQ(st.ntor(1), 1);
  EXPECT_EQ(torsion(st, 1), (std::array<int32_t, 4>{4, 3, 2, 1}));
}

TEST_F(Torsions, ThreeRingGivesNoneAndDummiesAreLeftOut) {
  make_graph(st, 3, {{1, 2}, {2, 3}, {3, 1}});
  deftor(t.cnt, t.arr, t.con, t.top);
  EXPECT_EQ(st.ntor(1), 0);
  make_graph(st, 4, {{1, 2}, {2, 3}, {3, 4}});
  st.chtype(4) = "XD  ";
  deftor(t.cnt, t.arr, t.con, t.top);
  EXPECT_EQ(st.ntor(1), 0);
  st.chtype(4) = "xd  ";
  deftor(t.cnt, t.arr, t.con, t.top);
  EXPECT_EQ(st.ntor(1), 1);
}

TEST_F(Torsions, PureWaterAndNoBondsLeaveTableEmpty) {
  make_graph(st, 4, {{1, 2}, {2, 3}, {3, 4}});
  st.call_water = true;
  st.mtor(1, 2) = 7;
  deftor(t.cnt, t.arr, t.con, t.top);
  EXPECT_EQ(st.ntor(1), 0);
  for (int32_t v : st.mtor) EXPECT_EQ(v, 0);
  EXPECT_FALSE(st.list_torsion_0.allocated());
  make_graph(st, 2, {});
  deftor(t.cnt, t.arr, t.con, t.top);
  EXPECT_EQ(st.ntor(1), 0);
  EXPECT_FALSE(st.list_torsion_0.allocated());
}

// A six-membered ring: six torsions, one about each bond, each a path of the ring.
TEST_F(Torsions, BenzeneLikeRing) {
  make_graph(st, 6, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}});
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  deftor(t.cnt, t.arr, t.con, t.top);
  EXPECT_EQ(st.nang, 6);
  EXPECT_EQ(st.ntor(1), 6);
}

// Proper torsions are exactly the paths a-b-c-d of three bonds with a != d, one per
// path and central-bond orientation, found here by brute force over the graph.
TEST_F(Torsions, EqualThreeBondPathsOnRandomGraphs) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const Bonds b = test::random_graph(50, seed, 8);
    make_graph(st, 50, b);
    deftor(t.cnt, t.arr, t.con, t.top);
    std::multiset<std::array<int32_t, 4>> expect, got;
    for (size_t i = 0; i < b.size(); ++i) {
      const auto [bb, cc] = b[i];
      for (size_t j = 0; j < b.size(); ++j) {
        if (j == i) continue;
        int32_t a = 0;
        if (b[j].first == bb) a = b[j].second;
        else if (b[j].second == bb) a = b[j].first;
        else continue;
        for (size_t k = 0; k < b.size(); ++k) {
          if (k == i) continue;
          int32_t d = 0;
          if (b[k].first == cc) d = b[k].second;
          else if (b[k].second == cc) d = b[k].first;
          else continue;
          if (a != d) expect.insert({a, bb, cc, d});
        }
      }
    }
    for (int32_t t = 1; t <= st.ntor(1); ++t) got.insert(torsion(st, t));
    EXPECT_EQ(got, expect) << "seed " << seed;
  }
}

TEST_F(Torsions, FiftyFirstTorsionAtOneAtomStops) {
  // Two bonded centres with six neighbours each: 25 torsions about their bond, all
  // containing both; three such pairs sharing atom 1 overflow 50 at atom 1.
  Bonds b;
  int32_t n = 1;
  for (int pair = 0; pair < 3; ++pair) {
    const int32_t c = ++n;
    b.emplace_back(1, c);
    for (int k = 0; k < 5; ++k) b.emplace_back(c, ++n);
  }
  for (int k = 0; k < 3; ++k) b.emplace_back(1, ++n);
  make_graph(st, n, b);
  std::ostringstream out;
  io::set_listing(&out);
  EXPECT_THROW(deftor(t.cnt, t.arr, t.con, t.top), run_stopped);
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(), "\n\n error deftor : nmax_tor_0 too small, must stop \n\n\n");
}

}  // namespace
}  // namespace quendar
