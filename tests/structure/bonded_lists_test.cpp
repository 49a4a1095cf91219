#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/parallel.hpp"
#include "base/work_units.hpp"
#include "graph_fixture.hpp"
#include "state/partage.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {
namespace {

using BondedLists = test::GraphTest;

using test::Bonds;
using test::make_graph;

Bonds chain(int32_t n) {
  Bonds b;
  for (int32_t a = 1; a < n; ++a) b.emplace_back(a, a + 1);
  return b;
}

void threads(int32_t t) {
  parallel.nthreads = t;
  parallel.cthreads = t > 1;
}

// Checks the invariants the bonded terms rely on: every item once, in one block's
// range or in the complement, and no atom in items of two blocks.
void check_lists(const Partage& st) {
  auto& s = st;
  std::map<int32_t, int32_t> owner;
  auto claim = [&](int32_t atom, int32_t t) {
    auto [it, fresh] = owner.emplace(atom, t);
    EXPECT_TRUE(fresh || it->second == t) << "atom " << atom << " in blocks " << it->second << " and " << t;
  };
  struct Kind {
    const Array<int32_t>& range;
    const Array<int32_t>& list;
    const Array<int32_t>& comp;
    int32_t first, last, rows;
    const Array<int32_t, 2>& atoms;
  };
  const Kind kinds[3] = {
      {s.nbond_omp, s.list_bond_omp, s.complement_bond_omp, 1, s.nbond, 2, s.mbond},
      {s.nang_omp, s.list_angle_omp, s.complement_angle_omp, 1, s.nang, 3, s.mangle},
      {s.ntor_omp, s.list_mtor_omp, s.complement_mtor_omp, s.ntor(1) + 1, s.ntor(2), 4, s.mtor}};
  for (const Kind& k : kinds) {
    std::vector<int> seen(static_cast<size_t>(std::max(k.last, 0)) + 2, 0);
    EXPECT_EQ(k.range(0), 0);
    // As many blocks for every kind of item.
    EXPECT_EQ(k.range.ubound(), s.nbond_omp.ubound());
    for (int32_t t = 0; t < k.range.ubound(); ++t)
      for (int32_t e = k.range(t) + 1; e <= k.range(t + 1); ++e) {
        const int32_t item = k.list(e);
        ASSERT_GE(item, k.first);
        ASSERT_LE(item, k.last);
        ++seen[static_cast<size_t>(item)];
        for (int r = 1; r <= k.rows; ++r) claim(k.atoms(r, item), t);
      }
    for (int32_t e = 1; e <= k.comp(0); ++e) ++seen[static_cast<size_t>(k.comp(e))];
    for (int32_t item = k.first; item <= k.last; ++item)
      EXPECT_EQ(seen[static_cast<size_t>(item)], 1) << "item " << item;
  }
}

void build_all(Partage& st, int32_t nthr) {
  const Themes t(st);
  threads(nthr);
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  deftor(t.cnt, t.arr, t.con, t.top);
  reordering_bond_angle_imp_omp(t.st, t.st, t.top);
}

TEST_F(BondedLists, SerialFormPutsEverythingInTheComplement) {
  make_graph(st, 10, chain(10));
  build_all(st, 1);
  EXPECT_EQ(st.complement_bond_omp(0), 9);
  for (int32_t k = 1; k <= 9; ++k) EXPECT_EQ(st.complement_bond_omp(k), k);
  EXPECT_EQ(st.complement_angle_omp(0), 8);
  EXPECT_EQ(st.nbond_omp.ubound(), 0);  // no blocks
  // Fewer than 24 bonds with several threads: serial as well.
  build_all(st, 4);
  EXPECT_EQ(st.complement_bond_omp(0), 9);
  EXPECT_EQ(st.nbond_omp.ubound(), 0);
}

TEST_F(BondedLists, ChainOfFortyNineAtomsOnTwoThreads) {
  make_graph(st, 49, chain(49));
  build_all(st, 2);
  // Thread 0 takes bonds 1..24 (atoms 1..25), bond 25 shares atom 25: complement.
  EXPECT_EQ(st.nbond_omp(1), 24);
  EXPECT_EQ(st.nbond_omp(2), 47);
  for (int32_t e = 1; e <= 24; ++e) EXPECT_EQ(st.list_bond_omp(e), e);
  for (int32_t e = 25; e <= 47; ++e) EXPECT_EQ(st.list_bond_omp(e), e + 1);
  ASSERT_EQ(st.complement_bond_omp(0), 1);
  EXPECT_EQ(st.complement_bond_omp(1), 25);
  // Angles A24-A25-A26 (24) and A25-A26-A27 (25) go to the complement.
  ASSERT_EQ(st.complement_angle_omp(0), 2);
  EXPECT_EQ(st.complement_angle_omp(1), 24);
  EXPECT_EQ(st.complement_angle_omp(2), 25);
  check_lists(st);
}

TEST_F(BondedLists, BlockCountFromBondsAlone) {
  make_graph(st, 97, chain(97));  // 96 bonds: four blocks of 24
  build_all(st, 4);
  EXPECT_EQ(st.nbond_omp.ubound(), 4);
  EXPECT_GT(st.nbond_omp(4), st.nbond_omp(3));  // the fourth block used
  make_graph(st, 96, chain(96));  // 95 bonds: three blocks of 31, the last of 33
  build_all(st, 4);
  EXPECT_EQ(st.nbond_omp.ubound(), 3);
  EXPECT_EQ(st.nbond_omp(1), 31);
  EXPECT_EQ(st.nbond_omp(2), 61);  // bond 32 shares atom 32 with block 0
  check_lists(st);
  // A long chain: as many blocks as the dealt passes have units, the same lists on any
  // team, one thread included, so that every atom's bonded sums come in the same order.
  make_graph(st, 3001, chain(3001));
  build_all(st, 2);
  EXPECT_EQ(st.nbond_omp.ubound(), unit_team * units_per_thread);
  check_lists(st);
  const std::vector<int32_t> two(st.list_bond_omp.data(), st.list_bond_omp.data() + st.list_bond_omp.size());
  const std::vector<int32_t> two_range(st.nbond_omp.data(), st.nbond_omp.data() + st.nbond_omp.size());
  for (int32_t nthr : {1, 3, 8, 15}) {
    make_graph(st, 3001, chain(3001));
    build_all(st, nthr);
    EXPECT_EQ(std::vector<int32_t>(st.list_bond_omp.data(), st.list_bond_omp.data() + st.list_bond_omp.size()), two)
        << nthr << " threads";
    EXPECT_EQ(std::vector<int32_t>(st.nbond_omp.data(), st.nbond_omp.data() + st.nbond_omp.size()), two_range)
        << nthr << " threads";
  }
}

TEST_F(BondedLists, EveryItemOnceAndAtomsOwnedOnceOnRandomGraphs) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    const Bonds b = test::random_graph(400, seed, 20);
    for (int32_t nthr : {1, 2, 3, 8, 16}) {
      make_graph(st, 400, b);
      // Impropers on some atoms, so that the class-2 lists are exercised too.
      st.ntype_cphen = 5;
      for (int32_t a = 1; a <= 400; a += 3) st.ntype(a) = 5;
      st.nomff = "/nonexistent-directory";
      threads(nthr);
      defang(t.aopt, t.cnt, t.arr, t.con, t.top);
      deftor(t.cnt, t.arr, t.con, t.top);
      // defimp would read CHARMM.FFM; the aromatic rule is enough here, so the
      // class-2 columns are added by hand as it would.
      int32_t col = st.ntor(1);
      for (int32_t a = 1; a <= 400; ++a)
        if (st.ntype(a) == 5 && st.list_stretch(0, a) >= 3) {
          torsion_capacity(st, ++col);
          st.mtor(1, col) = a;
          for (int l = 1; l <= 3; ++l) {
            const int32_t j = st.list_stretch(l, a);
            st.mtor(l + 1, col) = st.mbond(1, j) == a ? st.mbond(2, j) : st.mbond(1, j);
          }
        }
      st.ntor(2) = col;
      reordering_bond_angle_imp_omp(t.st, t.st, t.top);
      check_lists(st);
      // Most bonds go to a block when the graph is large against the blocks.
      const int32_t nblock = static_cast<int32_t>(st.nbond_omp.ubound());
      if (nblock > 0 && st.nbond >= 24 * nblock) {
        EXPECT_GT(st.nbond_omp(nblock), st.nbond / 2);
      }
    }
  }
}

TEST_F(BondedLists, NoClassTwoTorsions) {
  make_graph(st, 60, chain(60));
  build_all(st, 2);
  st.ntor(2) = st.ntor(1);
  reordering_bond_angle_imp_omp(t.st, t.st, t.top);
  EXPECT_EQ(st.complement_mtor_omp(0), 0);
  for (int32_t t = 0; t <= 2; ++t) EXPECT_EQ(st.ntor_omp(t), 0);
}

}  // namespace
}  // namespace quendar
