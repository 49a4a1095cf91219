// Constraint set-up and solver groups: counts, lengths, the rebuilt water
// geometry, thermostat groups and the one-group-per-particle invariant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "base/stop.hpp"
#include "builder.hpp"
#include "restraints/constraints.hpp"
#include "state/constants.hpp"

namespace quendar {
namespace {

using test::build;
using test::dist;
using test::xyz;

class Constraints : public ::testing::Test {
 protected:
  Partage p;
  Themes t{p};
  void run() { defrat_new(t.copt, t.cs, t.st, t.grp, t.top, t.ff, t.ff, t.eopt, t.rt, p.g_x); }
};

TEST_F(Constraints, MethaneCountsLengthsAndFreedom) {
  // crattle alone holds the four C-H bonds; cratful adds the 6 H-H closures.
  struct Case {
    bool full;
    int32_t nrat;
  };
  for (const Case c : {Case{false, 4}, Case{true, 10}}) {
    SCOPED_TRACE(c.full);
    p = Partage{};
    build(p, test::methane(1.2), test::methane_bonds(1.09));
    p.crattle = true;
    p.cratful = c.full;
    run();
    EXPECT_TRUE(p.crattle);
    EXPECT_EQ(p.nrat, c.nrat);
    EXPECT_EQ(p.ndfc, p.ndfc_init - c.nrat);
    EXPECT_EQ(p.ndfr, p.ndfr_init - c.nrat);
    // Hydrogens pushed onto r0 along their bond (1e-12 Å: a few roundings of one
    // rescaling); the carbon stays.
    for (int32_t h = 2; h <= 5; ++h) {
      EXPECT_NEAR(dist(p, 1, h), 1.09, 1e-12);
      EXPECT_NEAR(xyz(p, h)[0] / xyz(p, h)[1], test::methane(1.2)[h - 1].r[0] /
                                                   test::methane(1.2)[h - 1].r[1], 1e-12);
    }
    for (int32_t k = 1; k <= 4; ++k) {
      EXPECT_EQ(p.krat1(k), 1);
      EXPECT_EQ(p.krat2(k), k + 1);
      EXPECT_DOUBLE_EQ(p.drat(k), 1.09 * 1.09);
    }
    // Closures hold the H-H distance of the moved hydrogens.
    for (int32_t k = 5; k <= p.nrat; ++k)
      EXPECT_NEAR(p.drat(k), std::pow(dist(p, p.krat1(k), p.krat2(k)), 2), 1e-12);
    // One thermostat group of five atoms.
    EXPECT_EQ(p.ngrat(1, -1), 1);
    EXPECT_EQ(p.ngrat(1, 0), 1);
    EXPECT_EQ(p.ngrat(1, 1), 5);
    EXPECT_NEAR(p.cmassg(1), 12.011 + 4 * 1.008, 1e-12);
    EXPECT_EQ(p.ndfg, 3);
    define_group_rat(p, p);
    EXPECT_EQ(p.grp_nb_tot, 1);
    EXPECT_EQ(p.grp_nb_bonds(1), c.nrat);
  }
}

TEST_F(Constraints, NothingToConstrainReturnsAtOnce) {
  build(p, test::methane(1.2), test::methane_bonds(1.09));
  run();
  EXPECT_EQ(p.nrat, 0);
  EXPECT_FALSE(p.crattle);
  EXPECT_FALSE(p.ngrat.allocated());
  EXPECT_NEAR(dist(p, 1, 2), 1.2, 1e-14);  // nothing moved
}

TEST_F(Constraints, SingleAtomSwitchesRattleOff) {
  build(p, {{{0, 0, 0}, 8, 1, 16.0}}, {});
  p.crattle = p.cratful = true;
  run();
  EXPECT_FALSE(p.crattle);
  EXPECT_FALSE(p.cratful);
  EXPECT_EQ(p.nrat, 0);
}

TEST_F(Constraints, RigidRestraintFreezesCurrentDistance) {
  build(p, test::methane(1.2), test::methane_bonds(1.09));
  p.mctorf = 0;
  p.mctorr = 1;
  p.nctor(0, 1) = 2;
  p.nctor(1, 1) = 2;
  p.nctor(2, 1) = 3;
  run();
  ASSERT_TRUE(p.crattle);
  ASSERT_EQ(p.nrat, 1);
  EXPECT_EQ(p.krat1(1), 3);
  EXPECT_EQ(p.krat2(1), 2);
  EXPECT_NEAR(p.drat(1), std::pow(dist(p, 2, 3), 2), 1e-12);
  // Atoms 2 and 3 form one group, every other particle a group of its own.
  EXPECT_EQ(p.ngrat(1, -1), 1);
  EXPECT_EQ(p.ngrat(1, 0), 4);
  EXPECT_EQ(p.ngrat(1, 1), 2);
  EXPECT_EQ(p.ngrat(1, 4 + 1), 2);  // particles in multi-particle groups
  std::multiset<int32_t> seen;
  for (int32_t k = 1; k <= 5; ++k) seen.insert(p.mgrat(k));
  EXPECT_EQ(seen, (std::multiset<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(Constraints, RigidRestraintOfOtherKindStops) {
  build(p, test::methane(1.2), test::methane_bonds(1.09));
  p.mctorf = 0;
  p.mctorr = 1;
  p.nctor(0, 1) = 3;
  test::Listing l;
  EXPECT_THROW(run(), run_stopped);
  EXPECT_NE(l.text().find(" Erreur defrat : contraintes R non autorisee "), std::string::npos);
  EXPECT_EQ(p.nrat, 0);
}

TEST_F(Constraints, HydrogenMoleculeAndType102Bonds) {
  struct Case {
    std::vector<test::AtomSpec> atoms;
    int32_t nrat;
    int32_t moved;  // atom put at r0 from the other
  };
  const std::vector<Case> cases = {
      // H-H: one constraint, the first atom of the bond moves.
      {{{{0, 0, 0}, 1, 2, 1.0}, {{0.9, 0, 0}, 1, 2, 1.0}}, 1, 1},
      // Type-102 atom bonded to a hydrogen: the two rules each make one.
      {{{{0, 0, 0}, 6, 102, 12.0}, {{0.9, 0, 0}, 1, 2, 1.0}}, 2, 2},
  };
  for (const Case& c : cases) {
    p = Partage{};
    build(p, c.atoms, {{1, 2, 0.75}});
    p.crattle = true;
    const std::array<double, 3> other = c.atoms[c.moved == 1 ? 1 : 0].r;
    run();
    EXPECT_EQ(p.nrat, c.nrat);
    EXPECT_NEAR(dist(p, 1, 2), 0.75, 1e-14);
    const int32_t fixed = c.moved == 1 ? 2 : 1;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(xyz(p, fixed)[k], other[k]);
  }
}

TEST_F(Constraints, WaterRebuiltWithModelGeometry) {
  // A distorted water: equal O-H lengths, its bisector along z, plane x-z.
  const double h = 0.6;
  build(p,
        {{{1, 2, 3}, 8, 1, 16.0},
         {{1 + 0.9 * std::sin(h), 2, 3 + 0.9 * std::cos(h)}, 1, 2, 1.0},
         {{1 - 0.9 * std::sin(h), 2, 3 + 0.9 * std::cos(h)}, 1, 2, 1.0},
         {{5, 5, 5}, 8, 1, 16.0},
         {{5.3, 5, 5.9}, 1, 2, 1.0},
         {{4.9, 5.8, 5}, 1, 2, 1.0}},
        {});
  p.cmodlh = "tip3p";
  p.nwi = 1;
  p.nwf = 2;
  for (int g = 0; g < 2; ++g)
    for (int s = 1; s <= 3; ++s) p.molh(8 * g + s) = 3 * g + s;
  p.molh_alc(2) = 1;  // alchemical: left alone
  const std::vector<double> x0(p.g_x.begin(), p.g_x.end());
  p.crattle = p.cratful = true;
  run();
  const double rt0 = 0.9572, th = 104.52 * constants::pir;
  EXPECT_EQ(p.nrat, 3);
  for (int32_t hh : {2, 3}) EXPECT_NEAR(dist(p, 1, hh), rt0, 1e-12);
  EXPECT_NEAR(dist(p, 2, 3), 2 * rt0 * std::sin(th / 2), 1e-12);
  // Oxygen, bisector (z) and plane (y = 2) kept: 1e-12 Å, rounding of the rebuild.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(xyz(p, 1)[k], x0[k]);
  EXPECT_NEAR(xyz(p, 2)[1], 2.0, 1e-12);
  EXPECT_NEAR(xyz(p, 3)[1], 2.0, 1e-12);
  EXPECT_NEAR(xyz(p, 2)[0] + xyz(p, 3)[0], 2.0, 1e-12);
  EXPECT_NEAR(xyz(p, 2)[2] - 3.0, rt0 * std::cos(th / 2), 1e-12);
  EXPECT_DOUBLE_EQ(p.drat(1), rt0 * rt0);
  for (int k = 9; k < 18; ++k) EXPECT_EQ(p.g_x(k + 1), x0[k]);
}

TEST_F(Constraints, ExtraSiteBondsOnlyWithGhostAtoms) {
  // N2 with its centre site (atomic number 0): the bond becomes a constraint.
  for (const bool ghost : {false, true}) {
    p = Partage{};
    build(p, {{{0, 0, 0}, 7, 1, 14.0}, {{1.1, 0, 0}, 7, 1, 14.0}, {{0.55, 0, 0}, ghost ? 0 : 7, 3, 0.0}},
          {});
    p.nn2i = p.nn2f = 1;
    p.molh(1) = 1;
    p.molh(2) = 2;
    p.molh(3) = 3;
    p.crattle = true;
    run();
    EXPECT_EQ(p.nrat, ghost ? 1 : 0);
    if (ghost) {
      EXPECT_NEAR(p.drat(1), 1.21, 1e-14);
    }
  }
}

// Random constraint sets: every particle's constraints lie in one solver group,
// every constraint is listed once, and groups are connected.
TEST(SolverGroups, NoParticleInTwoGroups) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    Partage p;
    const int32_t np = 2 + static_cast<int32_t>(rng() % 30);
    const int32_t nr = 1 + static_cast<int32_t>(rng() % 40);
    p.crattle = true;
    p.nrat = nr;
    p.krat1.allocate(Range(1, nr));
    p.krat2.allocate(Range(1, nr));
    p.local_rat.allocate(Range(1, nr));
    for (int32_t k = 1; k <= nr; ++k) {
      const int32_t a = 1 + static_cast<int32_t>(rng() % np);
      int32_t b = 1 + static_cast<int32_t>(rng() % (np - 1));
      if (b >= a) ++b;
      p.krat1(k) = a;
      p.krat2(k) = b;
      p.local_rat(k) = k;
    }
    define_group_rat(p, p);
    std::vector<int32_t> group_of(np + 1, 0), listed(nr + 1, 0);
    for (int32_t g = 1; g <= p.grp_nb_tot; ++g) {
      ASSERT_GT(p.grp_nb_bonds(g), 0);
      for (int32_t m = 1; m <= p.grp_nb_bonds_max; ++m) {
        const int32_t k = p.bond_list(m, g);
        if (m > p.grp_nb_bonds(g)) {
          EXPECT_EQ(k, -1);
          continue;
        }
        ++listed[k];
        for (int32_t a : {p.krat1(k), p.krat2(k)}) {
          if (group_of[a] == 0) group_of[a] = g;
          ASSERT_EQ(group_of[a], g) << "particle " << a << " in two groups";
        }
      }
    }
    for (int32_t k = 1; k <= nr; ++k) EXPECT_EQ(listed[k], 1);
  }
}

TEST(SolverGroups, GroupsAreComponentsInOrderOfFirstConstraint) {
  // (1,2), (3,4), (2,5), (6,7): three groups, none empty.
  Partage p;
  p.crattle = true;
  p.nrat = 4;
  p.krat1.allocate(Range(1, 4));
  p.krat2.allocate(Range(1, 4));
  p.local_rat.allocate(Range(1, 4));
  const int32_t pairs[4][2] = {{1, 2}, {3, 4}, {2, 5}, {6, 7}};
  for (int32_t k = 1; k <= 4; ++k) {
    p.krat1(k) = pairs[k - 1][0];
    p.krat2(k) = pairs[k - 1][1];
    p.local_rat(k) = k;
  }
  define_group_rat(p, p);
  EXPECT_EQ(p.grp_nb_tot, 3);
  EXPECT_EQ(p.grp_nb_bonds_max, 2);
  EXPECT_EQ(p.bond_list(1, 1), 1);
  EXPECT_EQ(p.bond_list(2, 1), 3);
  EXPECT_EQ(p.bond_list(1, 2), 2);
  EXPECT_EQ(p.bond_list(2, 2), -1);
  EXPECT_EQ(p.bond_list(1, 3), 4);

  // With RATTLE on but no constraint: no group.
  p.nrat = 0;
  define_group_rat(p, p);
  EXPECT_EQ(p.grp_nb_tot, 0);
  EXPECT_EQ(p.grp_nb_bonds_max, std::numeric_limits<int32_t>::min());
  // With RATTLE off nothing is touched.
  p.grp_nb_tot = 42;
  p.crattle = false;
  define_group_rat(p, p);
  EXPECT_EQ(p.grp_nb_tot, 42);
}

}  // namespace
}  // namespace quendar
