#include <gtest/gtest.h>

#include <queue>
#include <set>
#include <vector>

#include "base/errors.hpp"
#include "graph_fixture.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {
namespace {

using Exclusions = test::GraphTest;

using test::Bonds;
using test::make_graph;

// Marks atoms charged (site numbers in atom order) and polarizable.
void sites(Partage& st, const std::vector<int32_t>& charged, const std::vector<int32_t>& polar) {
  auto& s = st;
  s.natet.allocate(Range(0, std::max(s.nato, 1)));
  s.nnate = 0;
  for (int32_t a : charged) {
    s.natet(++s.nnate) = a;
    s.npere(a) = 1;
  }
  for (int32_t a : polar) s.npera(a) = 1;
}

std::vector<int32_t> col(const Array<int32_t, 2>& l, const Array<int32_t>& n, int32_t a) {
  std::vector<int32_t> v;
  for (int32_t r = 1; r <= n(a); ++r) v.push_back(l(r, a));
  return v;
}

void run(Partage& st) {
  const Themes t(st);
  Array<double> x(Range(1, 3 * std::max(st.natc, 1)));
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  deftor(t.cnt, t.arr, t.con, t.top);
  nbat(t.eopt, t.cnt, t.arr, t.con, t.ff, t.ff, t.grp, t.top, x);
}

TEST_F(Exclusions, ChainOfThreeCarbons) {
  make_graph(st, 3, {{1, 2}, {2, 3}});
  sites(st, {}, {});
  run(st);
  using V = std::vector<int32_t>;
  EXPECT_EQ(col(st.naexcv, st.nmexcv, 1), (V{2, 3}));
  EXPECT_EQ(col(st.naexcv, st.nmexcv, 2), (V{1, 3}));
  EXPECT_EQ(col(st.naexcv, st.nmexcv, 3), (V{1, 2}));
  for (int32_t a = 1; a <= 3; ++a) {
    EXPECT_EQ(st.nmexce(a), 0);  // not polarizable
    EXPECT_EQ(st.nmexca(a), 0);
  }
}

TEST_F(Exclusions, PolarizableAtomsWithoutGroups) {
  make_graph(st, 3, {{1, 2}, {2, 3}});
  sites(st, {1, 3}, {1, 2});
  run(st);
  using V = std::vector<int32_t>;
  // Polarizable and charged: itself only. Polarizable, uncharged: nothing.
  EXPECT_EQ(col(st.naexce_abs, st.nmexce, 1), (V{1}));
  EXPECT_EQ(st.naexce(1, 1), 1);  // charged-site number
  EXPECT_EQ(st.nmexce(2), 0);
  EXPECT_EQ(st.nmexce(3), 0);
  EXPECT_EQ(col(st.naexca, st.nmexca, 1), (V{2}));
  EXPECT_EQ(col(st.naexca, st.nmexca, 2), (V{1}));
  EXPECT_EQ(st.nmexca(3), 0);
  EXPECT_EQ(st.neq_e(3), 2);
  EXPECT_EQ(st.neq_e(2), 0);
}

TEST_F(Exclusions, WaterListsAndUnchargedOxygen) {
  make_graph(st, 3, {}, 1);
  test::water_group(st, 1, 1);
  st.ntype_owat = 10;
  st.ntype_hwat = 21;
  st.ntype(1) = 10;
  st.ntype(2) = st.ntype(3) = 21;
  sites(st, {1, 2, 3}, {1, 2, 3});
  run(st);
  using V = std::vector<int32_t>;
  EXPECT_EQ(col(st.naexce_abs, st.nmexce, 1), (V{1, 2, 3}));
  EXPECT_EQ(col(st.naexce_abs, st.nmexce, 2), (V{2, 1, 3}));
  EXPECT_EQ(col(st.naexce_abs, st.nmexce, 3), (V{3, 1, 2}));
  EXPECT_EQ(col(st.naexcv, st.nmexcv, 1), (V{2, 3}));
  EXPECT_EQ(col(st.naexcv, st.nmexcv, 2), (V{1, 3}));
  EXPECT_EQ(col(st.naexca, st.nmexca, 3), (V{1, 2}));

  make_graph(st, 3, {}, 1);
  test::water_group(st, 1, 1);
  st.ntype_owat = 10;
  st.ntype_hwat = 21;
  st.ntype(1) = 10;
  st.ntype(2) = st.ntype(3) = 21;
  sites(st, {2, 3}, {});
  run(st);
  EXPECT_EQ(col(st.naexce_abs, st.nmexce, 2), (V{2, 3}));
  EXPECT_EQ(st.nmexca(2), 0);

  // A water flagged -1 gets no lists.
  st.molh_alc(1) = -1;
  run(st);
  for (int32_t a = 1; a <= 3; ++a) EXPECT_EQ(st.nmexcv(a), 0);
}

TEST_F(Exclusions, GuanidiniumSetGivesSlotsOfAllItsGroups) {
  // Groups 1, 2 share the slot-4 carbon 9 (type cgua); atom 1 is in group 1.
  make_graph(st, 9, {});
  st.ntype_cgua = 7;
  st.ntype(9) = 7;
  st.nch3i = 1;
  st.nch3f = 2;
  auto g = [&](int32_t grp, std::vector<int32_t> sl) {
    for (size_t k = 0; k < sl.size(); ++k) st.molh(8 * grp - 7 + static_cast<int32_t>(k)) = sl[k];
  };
  g(1, {1, 2, 3, 9});
  g(2, {4, 5, 6, 9});
  std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 9};
  sites(st, all, {1});
  run(st);
  using V = std::vector<int32_t>;
  EXPECT_EQ(col(st.naexce_abs, st.nmexce, 1), (V{1, 2, 3, 9, 4, 5, 6}));
}

TEST_F(Exclusions, PyridineGroupGivesItsFirstSixSlots) {
  make_graph(st, 9, {});
  st.npi = 1;
  st.npf = 1;
  for (int k = 1; k <= 8; ++k) st.molh(k) = k;
  st.list_lh_gs.allocate(Range(0, 2), Range(1, 9));
  st.list_lh_gs(0, 1) = 1;
  st.list_lh_gs(1, 1) = 1;
  std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8};
  sites(st, all, {1});
  run(st);
  // E1 adds the 8 slots of the group; E4 re-adds 1..6, listed once each.
  using V = std::vector<int32_t>;
  EXPECT_EQ(col(st.naexce_abs, st.nmexce, 1), (V{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The van der Waals list holds exactly the atoms at graph distance 1 or 2, each
// once; the polarizable-pair list those of them that are polarizable when the atom
// is. Reference: a breadth-first search to depth 2.
TEST_F(Exclusions, VdwListsEqualDistanceTwoNeighbourhoodOnRandomGraphs) {
  for (uint32_t seed = 1; seed <= 15; ++seed) {
    const Bonds b = test::random_graph(120, seed, 10);
    make_graph(st, 120, b);
    std::vector<int32_t> pol;
    for (int32_t a = 1; a <= 120; a += 2) pol.push_back(a);
    sites(st, {}, pol);
    run(st);
    std::vector<std::vector<int32_t>> adj(121);
    for (auto [p, q] : b) {
      adj[static_cast<size_t>(p)].push_back(q);
      adj[static_cast<size_t>(q)].push_back(p);
    }
    for (int32_t i = 1; i <= 120; ++i) {
      std::set<int32_t> expect;
      for (int32_t a : adj[static_cast<size_t>(i)]) {
        expect.insert(a);
        for (int32_t c : adj[static_cast<size_t>(a)])
          if (c != i) expect.insert(c);
      }
      const auto v = col(st.naexcv, st.nmexcv, i);
      EXPECT_EQ(std::set<int32_t>(v.begin(), v.end()), expect) << "atom " << i;
      EXPECT_EQ(v.size(), expect.size());
      std::set<int32_t> pexpect;
      if (st.npera(i))
        for (int32_t a : expect)
          if (st.npera(a)) pexpect.insert(a);
      const auto pv = col(st.naexca, st.nmexca, i);
      EXPECT_EQ(std::set<int32_t>(pv.begin(), pv.end()), pexpect);
    }
  }
}

// The group rules of the electrostatic list of a polarizable atom (atom 1, every atom
// charged), one small structure per rule, each with a variant where the rule does not
// apply. Expected lists worked out by hand from the rules: candidates in the order
// the rules add them, each atom once at its first occurrence, held atoms left out.
struct GroupRuleCase {
  const char* name;
  int32_t nato;
  Bonds bonds;
  std::vector<std::vector<int32_t>> groups;      // slots of groups 1, 2, ...
  std::vector<std::vector<int32_t>> lh;          // groups listed for atoms 1, 2, ...
  void (*setup)(Partage&);                       // ranges and special types
  std::vector<int32_t> want;                     // electrostatic list of atom 1
};

const GroupRuleCase group_rules[] = {
    // E1: atom 2 of atom 1's group also lies in group 2, which does not hold atom 1:
    // group 2 is held, and with it atom 2.
    {"NeighbourGroupIsHeld", 4, {}, {{1, 2}, {3, 2, 4}}, {{1}, {1, 2}}, [](Partage&) {}, {1}},
    {"GroupHoldingTheAtomIsNotHeld", 4, {}, {{1, 2}, {3, 2, 1}}, {{1}, {1, 2}}, [](Partage&) {}, {1, 2}},
    // E8: the first atom of a special hydrogen-bonding group is released again.
    {"SpecialGroupReleasesItsFirstAtom", 4, {}, {{1, 2}, {2, 3, 4}}, {{1}, {1, 2}},
     [](Partage& p) { p.nlh_si = p.nlh_sf = 2; }, {1, 2}},
    // E3: imidazolium-type pair, the slot-3 atom of the first group (3) is the slot-2
    // atom of the second: slots 1..4 of both.
    {"ImidazoliumPair", 8, {}, {{1, 2, 3, 4}, {5, 3, 6, 7}}, {},
     [](Partage& p) {
       p.nch3i = 1, p.nch3f = 2, p.ntype_cimid = 7;
       p.ntype(4) = 7;
     },
     {1, 2, 3, 4, 5, 6, 7}},
    {"ImidazoliumWithoutPartner", 8, {}, {{1, 2, 3, 4}, {5, 8, 6, 7}}, {},
     [](Partage& p) {
       p.nch3i = 1, p.nch3f = 2, p.ntype_cimid = 7;
       p.ntype(4) = 7;
     },
     {1, 2, 3, 4}},
    // E4: an ammonium group of atom 1 with a backbone carbon (2): the other groups of
    // that carbon, held by E1, are added back.
    {"BackboneCarbonOfAmmonium", 4, {}, {{1, 2}, {2, 3, 4}}, {{1}, {1, 2}},
     [](Partage& p) {
       p.nh4i = p.nh4f = 1, p.ntype_cback = 8;
       p.ntype(2) = 8;
     },
     {1, 2, 3, 4}},
    {"AmmoniumWithoutBackboneCarbon", 4, {}, {{1, 2}, {2, 3, 4}}, {{1}, {1, 2}},
     [](Partage& p) { p.nh4i = p.nh4f = 1, p.ntype_cback = 8; }, {1}},
    // E5: carbonyl-type groups from atom 1's one on that share one of its atoms.
    {"CarbonylGroupsSharingAnAtom", 4, {}, {{1, 2}, {3, 2, 4}}, {{1}},
     [](Partage& p) { p.noi = 1, p.nof = 2; }, {1, 2, 3, 4}},
    {"CarbonylGroupsApart", 5, {}, {{1, 2}, {3, 5, 4}}, {{1}},
     [](Partage& p) { p.noi = 1, p.nof = 2; }, {1, 2}},
    // E6: an ammonium nitrogen bonded to carbon 2: the carboxylate group whose slot-4
    // atom is 2, then the alcohol group whose slot-3 atom is 2.
    {"AmmoniumNitrogenNextToCarboxylateAndAlcohol", 7, {{1, 2}}, {{3, 4, 5, 2}, {6, 7, 2}}, {},
     [](Partage& p) {
       p.nooi = p.noof = 1, p.nalci = p.nalcf = 2, p.ntype_nnh4 = 9;
       p.ntype(1) = 9;
     },
     {1, 3, 4, 5, 2, 6, 7}},
    // E7: a carboxylate carbon bonded to carbon 2, which an ammonium group holds.
    {"CarboxylateCarbonNextToAmmonium", 6, {{1, 2}}, {{3, 4, 5, 6, 2}}, {},
     [](Partage& p) {
       p.nh4i = p.nh4f = 1, p.ntype_ccoo = 11;
       p.ntype(1) = 11;
     },
     {1, 3, 4, 5, 6, 2}},
    // E2: a phenyl carbon starting a torsion of four phenyl carbons, one of which (4)
    // is in an alcohol group.
    {"PhenylTorsionReachesAlcohol", 5, {{1, 2}, {2, 3}, {3, 4}}, {{5, 4}}, {},
     [](Partage& p) {
       p.nalci = p.nalcf = 1, p.ntype_cphen = 12;
       for (int32_t a = 1; a <= 4; ++a) p.ntype(a) = 12;
     },
     {1, 5, 4}},
    {"TorsionNotAllPhenyl", 5, {{1, 2}, {2, 3}, {3, 4}}, {{5, 4}}, {},
     [](Partage& p) {
       p.nalci = p.nalcf = 1, p.ntype_cphen = 12;
       for (int32_t a : {1, 2, 4}) p.ntype(a) = 12;
     },
     {1}},
};

class GroupRules : public test::GraphTest, public ::testing::WithParamInterface<GroupRuleCase> {};

TEST_P(GroupRules, ElectrostaticListOfAtomOne) {
  const GroupRuleCase& c = GetParam();
  make_graph(st, c.nato, c.bonds);
  for (size_t g = 0; g < c.groups.size(); ++g)
    for (size_t k = 0; k < c.groups[g].size(); ++k) st.molh(static_cast<int32_t>(8 * g + k + 1)) = c.groups[g][k];
  if (!c.lh.empty()) {
    st.list_lh_gs.allocate(Range(0, 4), Range(1, c.nato));
    for (size_t a = 0; a < c.lh.size(); ++a) {
      const int32_t atom = static_cast<int32_t>(a + 1);
      for (const int32_t g : c.lh[a]) st.list_lh_gs(++st.list_lh_gs(0, atom), atom) = g;
    }
  }
  c.setup(st);
  std::vector<int32_t> all;
  for (int32_t a = 1; a <= c.nato; ++a) all.push_back(a);
  sites(st, all, {1});
  run(st);
  EXPECT_EQ(col(st.naexce_abs, st.nmexce, 1), c.want);
  // The site numbers follow the atom numbers, every atom being charged.
  for (int32_t r = 1; r <= st.nmexce(1); ++r) EXPECT_EQ(st.naexce(r, 1), st.naexce_abs(r, 1));
}

INSTANTIATE_TEST_SUITE_P(Table, GroupRules, ::testing::ValuesIn(group_rules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exclusions, MoreThanTheListHoldsStops) {
  // Atom 1 with three neighbours, each bonded to one more atom: six partners within
  // two bonds, beyond a list of five.
  make_graph(st, 7, {{1, 2}, {1, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 7}});
  sites(st, {}, {});
  st.maxexc = 5;
  std::ostringstream out;
  io::set_listing(&out);
  EXPECT_THROW(run(st), run_stopped);
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(), "\n\n Error nbat : more than 5 exclusions for atom         1, must stop \n\n\n");
}

}  // namespace
}  // namespace quendar
