// Group tables: selection, merging of lone atoms, cleaning, weights of shared atoms,
// charged ranges, padding, the ion list, the coverage check and the set-up refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "groupmultipole/gm_system.hpp"

namespace quendar::test {
namespace {

template <class F>
int stop_status(F&& f) {
  try {
    f();
  } catch (const run_stopped& e) {
    return e.status;
  }
  return -1;
}

TEST(GroupTables, SharedAtomsSplitTheirChargeAndWeightsAddUpToOne) {
  GmSystem s;
  std::mt19937 gen(1);
  const double c[3] = {0.0, -5.0, 0.0};
  s.water(c, gen);
  const double c0[3] = {0.0, 0.0, 0.0};
  s.chain(3, c0);
  s.build(10.0);
  const Partage& p = s.p;
  ASSERT_EQ(p.molh_fmm(-1), 4);
  ASSERT_EQ(p.molh_fmm(0), 4);
  std::vector<double> wsum(static_cast<size_t>(s.n) + 1, 0.0), qsum(wsum);
  for (int32_t j = 1; j <= 4; ++j) {
    double q = 0.0;
    for (int32_t l = 0; l <= p.length_molh_fmm(2, j); ++l) {
      const int32_t a = p.molh(8 * p.molh_fmm(j) - 7 + l);
      wsum[a] += p.weight_fmm(l, j);
      qsum[a] += p.qq_fmm(l, j);
      q += p.qq_fmm(l, j);
      // Atoms of the shareable type inside the chain belong to two groups.
      const bool inner = p.ntype(a) == t_back && a != 4 && a != 7;
      EXPECT_EQ(p.weight_fmm(l, j), inner ? 0.5 : 1.0) << "atom " << a;
    }
    EXPECT_DOUBLE_EQ(p.qq_group(j), q);
  }
  for (int32_t a = 1; a <= s.n; ++a) {
    EXPECT_DOUBLE_EQ(wsum[a], 1.0);
    EXPECT_DOUBLE_EQ(qsum[a], p.qe(a));
  }
  // Every member slot after the last and every column after G hold zero.
  for (int32_t j = 1; j <= 4; ++j)
    for (int32_t l = p.length_molh_fmm(2, j) + 1; l <= 7; ++l) EXPECT_EQ(p.qq_fmm(l, j), 0.0);
}

TEST(GroupTables, GroupChargesArePaddedToWholeBlocks) {
  // G groups give qq_group(0 .. G - (G+1) mod 4 + 4).
  const struct {
    int32_t groups, upper;
  } cases[] = {{0, 3}, {3, 7}, {4, 7}, {7, 11}};
  for (const auto& k : cases) {
    GmSystem s;
    std::mt19937 gen(2);
    for (int32_t g = 0; g < k.groups; ++g) {
      const double c[3] = {3.0 * g, 0.0, 0.0};
      s.water(c, gen);
    }
    s.ion(-5.0, 0.0, 0.0, 1.0);
    s.build(10.0);
    EXPECT_EQ(s.p.molh_fmm(-1), k.groups);
    EXPECT_EQ(s.p.qq_group.lbound(), 0);
    EXPECT_EQ(s.p.qq_group.ubound(), k.upper) << k.groups << " groups";
  }
}

TEST(GroupTables, ChargedRangeEndsAtTheLastChargedMember) {
  GmSystem s;
  const int32_t a = s.add_atom(0, 0, 0, t_c, 0.3);
  const int32_t b = s.add_atom(1, 0, 0, t_c, -0.3);
  const int32_t c = s.add_atom(2, 0, 0, t_c, 0.0);
  const int32_t d = s.add_atom(3, 0, 0, t_c, 0.0);
  const int32_t e = s.add_atom(0, 3, 0, t_c, 0.0);
  s.groups = {{a, b, c, d}, {e}};
  s.molecules = {{a, b, c, d}, {e}};
  s.build(10.0);
  EXPECT_EQ(s.p.length_molh_fmm(2, 1), 3);
  EXPECT_EQ(s.p.length_molh_fmm(1, 1), 1);
  EXPECT_EQ(s.p.length_molh_fmm(2, 2), 0);
  EXPECT_EQ(s.p.length_molh_fmm(1, 2), -1);
}

TEST(GroupTables, LoneAtomsJoinTheFirstBondedGroupAndLeaveTheirOwn) {
  GmSystem s;
  std::mt19937 gen(3);
  const double c[3] = {0.0, 0.0, 0.0};
  s.water(c, gen);                                    // atoms 1-3, hydrogen-bond group
  const int32_t lone = s.add_atom(2.0, 0.0, 0.0, t_c, 0.1);   // 4, bonded to a water H and to 5
  const int32_t p1 = s.add_atom(3.0, 0.0, 0.0, t_c, -0.05);   // 5
  const int32_t p2 = s.add_atom(4.0, 0.0, 0.0, t_c, -0.05);   // 6
  const int32_t l2 = s.add_atom(8.0, 0.0, 0.0, t_c, 0.0);     // 7, lone, bonded to lone 8 only
  const int32_t l3 = s.add_atom(9.0, 0.0, 0.0, t_c, 0.0);     // 8
  s.bonds.push_back({2, lone});
  s.bonds.push_back({p1, lone});
  s.bonds.push_back({p1, p2});
  s.bonds.push_back({l2, l3});
  s.polgroups = {{lone}, {p1, p2}, {l2}, {l3}};
  s.molecules.push_back({lone, p1, p2, l2, l3});
  s.build(10.0);
  const Partage& p = s.p;
  // The polarizable range is merged first: atom 4 joins {5, 6}; its own group goes.
  EXPECT_EQ(p.nfin_polarizable, 4);
  EXPECT_EQ(p.molh(8 * 2 - 7), p1);
  EXPECT_EQ(p.molh(8 * 2 - 5), lone);
  EXPECT_EQ(p.molh(8 * 1 - 4), 0) << "the water group takes nothing";
  EXPECT_EQ(p.molh(8 * 3 - 7), l2);
  EXPECT_EQ(p.molh(8 * 4 - 7), l3);
  EXPECT_EQ(p.molh(8 * 5 - 7), 0) << "the vacated group is emptied";
  EXPECT_EQ(p.molh_fmm(-1), 4);
  EXPECT_EQ(p.molh_fmm(0), 1);
  const std::string text = s.out.str();
  EXPECT_NE(text.find(" a1  2 3 5 T20  RES "), std::string::npos) << text;
  EXPECT_NE(text.find(" cleaned 2 5 6 4 T20  T20  T20  RES "), std::string::npos) << text;
  EXPECT_NE(text.find(" cleaned 3 7 T20  RES "), std::string::npos) << text;
}

TEST(GroupTables, NinthMemberStopsTheRun) {
  GmSystem s;
  std::vector<int32_t> g;
  for (int32_t k = 0; k < 8; ++k) g.push_back(s.add_atom(1.0 * k, 0, 0, t_c, 0.0));
  const int32_t l = s.add_atom(0, 1.0, 0, t_c, 0.0);
  s.bonds.push_back({g[0], l});
  std::vector<int32_t> all(g);
  all.push_back(l);
  s.molecules.push_back(all);
  s.groups = {g};
  s.polgroups = {{l}};
  EXPECT_EQ(stop_status([&] { s.build(10.0); }), 1);
  EXPECT_NE(s.out.str().find(" Error extract_molh_fmm_1, must stop "), std::string::npos);
  // Eight members are accepted.
  GmSystem t;
  std::vector<int32_t> h;
  for (int32_t k = 0; k < 7; ++k) h.push_back(t.add_atom(1.0 * k, 0, 0, t_c, 0.0));
  const int32_t m = t.add_atom(0, 1.0, 0, t_c, 0.0);
  t.bonds.push_back({m, h[0]});
  t.groups = {h};
  t.polgroups = {{m}};
  t.molecules.push_back({h[0], h[1], h[2], h[3], h[4], h[5], h[6], m});
  t.build(10.0);
  EXPECT_EQ(t.p.length_molh_fmm(2, 1), 7);
  EXPECT_EQ(t.p.molh_fmm(-1), 1);
}

TEST(GroupTables, IonsAreCountedOnce) {
  GmSystem s;
  const int32_t a = s.add_atom(0, 0, 0, t_ion, 1.0);
  const int32_t b = s.add_atom(1.5, 0, 0, t_o, -0.5);
  s.groups = {{a, b}};
  s.molecules.push_back({a, b});
  const int32_t c = s.ion(5.0, 0, 0, -0.5);
  s.build(10.0);
  ASSERT_EQ(s.p.list_ion_fmm(0), 1);
  EXPECT_EQ(s.p.list_ion_fmm(1), c);
  EXPECT_EQ(s.p.molh_fmm(-1), 1);
}

TEST(GroupTables, UncoveredAtomsStopTheRun) {
  // Table: charge and polarizability of an atom in no group, and the lines expected.
  const struct {
    double q;
    bool pol;
    bool charged_line, pol_line;
  } cases[] = {{0.2, false, true, false}, {0.0, true, false, true}, {0.2, true, true, true}};
  for (const auto& k : cases) {
    GmSystem s;
    std::mt19937 gen(4);
    const double c[3] = {0, 0, 0};
    s.water(c, gen);
    const int32_t a = s.add_atom(4.0, 0, 0, t_c, k.q);
    s.molecules.push_back({a});
    if (!k.pol) s.nonpolar.push_back(a);
    const bool stopped = stop_status([&] { s.build(10.0); }) == 1;
    EXPECT_TRUE(stopped);
    const std::string text = s.out.str();
    EXPECT_EQ(text.find(" Charged group problem ") != std::string::npos, k.charged_line) << text;
    EXPECT_EQ(text.find(" Polarizable group problem ") != std::string::npos, k.pol_line) << text;
    EXPECT_NE(text.find(" Error deflh : atoms not identified for new fmm, must stop "), std::string::npos);
  }
}

// (A structure in a periodique box runs under Ewald and builds no group tables; one in
// a periodisol box builds them as an isolated one.)
TEST(GroupTables, ShortRangeSwitchBeyondTheCutOffIsRefused) {
  Partage q;
  q.rlimg2 = 8.0;
  for (double r : {8.0, 9.0}) {
    q.rmin3 = r;
    EXPECT_EQ(stop_status([&] { check_fmm_new(q, q); }), 1);
  }
  q.rmin3 = 7.5;
  EXPECT_NO_THROW(check_fmm_new(q, q));
}

}  // namespace
}  // namespace quendar::test
