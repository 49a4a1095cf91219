#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <sstream>
#include <vector>

#include "base/errors.hpp"
#include "graph_fixture.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/topology.hpp"

namespace quendar {
namespace {

using test::Bonds;
using test::make_graph;

Array<double> coords(int32_t n) {
  Array<double> x(Range(1, 3 * std::max(n, 1)));
  for (int32_t i = 1; i <= n; ++i) x(3 * i - 2) = i;
  return x;
}

std::vector<int32_t> atoms_of(int32_t m) {
  std::vector<int32_t> v;
  for (int32_t k = partage.nmolec(m - 1) + 1; k <= partage.nmolec(m); ++k) v.push_back(partage.molec(k));
  return v;
}

TEST(Molecules, WatersFirstThenFragmentsByLowestAtom) {
  // Atoms 1-9 the solute (B = 1..4, A = 5..9), then 100 waters from atom 10 on.
  Bonds b = {{5, 6}, {2, 3}, {6, 7}, {1, 2}, {7, 8}, {3, 4}, {8, 9}};
  make_graph(9 + 300, b, 100);
  for (int32_t w = 1; w <= 100; ++w) test::water_group(w, 10 + 3 * (w - 1));
  auto x = coords(309);
  defmol(x);
  EXPECT_EQ(partage.molecule_tot_num, 102);
  EXPECT_EQ(atoms_of(1), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(atoms_of(100), (std::vector<int32_t>{307, 308, 309}));
  EXPECT_EQ(atoms_of(101), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(atoms_of(102), (std::vector<int32_t>{5, 6, 7, 8, 9}));
  EXPECT_EQ(partage.molecule_max_num, 5);
  EXPECT_EQ(partage.list_molec(7), 102);
  EXPECT_EQ(partage.list_molec(12), 1);
  EXPECT_EQ(partage.gbl_molecule_tot_num, 102);
  EXPECT_EQ(partage.local_molec(102), 102);
  // Largest distance from a centroid: molecule A on x = 5..9, centroid 7, 2 Å.
  EXPECT_DOUBLE_EQ(partage.distmol, 2.0);
}

TEST(Molecules, BreadthFirstOrderFromTheRoot) {
  // 1 bonded to 3 and 2 (in that bond order), 3 to 4.
  make_graph(4, {{1, 3}, {3, 4}, {1, 2}});
  auto x = coords(4);
  defmol(x);
  EXPECT_EQ(atoms_of(1), (std::vector<int32_t>{1, 3, 2, 4}));
}

TEST(Molecules, PureWaterSkipsTheSearch) {
  make_graph(6, {}, 2);
  test::water_group(1, 1);
  test::water_group(2, 4);
  partage.call_water = true;
  auto x = coords(6);
  defmol(x);
  EXPECT_EQ(partage.molecule_tot_num, 2);
  EXPECT_EQ(partage.molecule_max_num, 3);
}

TEST(Molecules, HarmonicDistanceRestraintJoinsIons) {
  make_graph(2, {});
  auto x = coords(2);
  defmol(x);
  EXPECT_EQ(partage.molecule_tot_num, 2);
  EXPECT_EQ(partage.molecule_max_num, 3);  // at least 3
  partage.cftor = true;
  partage.mctorf = 1;
  partage.nctor(0, 1) = 4;  // a torsion joins nothing
  partage.nctor(1, 1) = 1;
  partage.nctor(2, 1) = 2;
  defmol(x);
  EXPECT_EQ(partage.molecule_tot_num, 2);
  bool tied = false;
  int32_t i1 = 0, f1 = 0, i2 = 0, f2 = 0;
  molecule_tied(tied, i1, f1, i2, f2);
  EXPECT_FALSE(tied);
  partage.nctor(0, 1) = 2;
  molecule_tied(tied, i1, f1, i2, f2);
  EXPECT_TRUE(tied);
  EXPECT_EQ(i1, 1);
  EXPECT_EQ(f1, 1);
  EXPECT_EQ(i2, 2);
  EXPECT_EQ(f2, 2);
  defmol(x);
  EXPECT_EQ(partage.molecule_tot_num, 1);
  tied = true;
  i1 = f1 = i2 = f2 = 0;
  molecule_tied(tied, i1, f1, i2, f2);  // both atoms in one molecule: nothing
  EXPECT_FALSE(tied);
  EXPECT_EQ(i1, 0);
}

TEST(Molecules, LargestMoleculeAndBucket) {
  make_graph(7, {{1, 2}, {2, 3}, {4, 5}, {5, 6}});
  partage.fmmnbucket = 2;
  partage.atom_group_id.allocate(Range(1, 7));
  auto x = coords(7);
  defmol(x);
  EXPECT_FALSE(partage.cato_mol_id);
  EXPECT_EQ(partage.atom_group_id(1), 0);  // not written
  int32_t moli = 0;
  bool one = true;
  largest_molecule(moli, one);
  EXPECT_EQ(moli, 2);
  EXPECT_FALSE(one);
  // With a larger bucket the representative is the first polarizable atom, or the last.
  partage.fmmnbucket = 8;
  partage.npera(2) = 1;
  defmol(x);
  EXPECT_TRUE(partage.cato_mol_id);
  EXPECT_EQ(partage.atom_group_id(3), 2);
  EXPECT_EQ(partage.atom_group_id(4), 6);
  EXPECT_EQ(partage.atom_group_id(7), 7);
}

// Molecules are the connected components: every bond inside one molecule, every
// atom in exactly one, numbered by their lowest atom.
TEST(Molecules, ConnectedComponentsOnRandomGraphs) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const Bonds b = test::random_graph(200, seed, 5);
    make_graph(200, b);
    auto x = coords(200);
    defmol(x);
    // Union-find reference.
    std::vector<int32_t> root(201);
    std::iota(root.begin(), root.end(), 0);
    auto find = [&](int32_t a) {
      while (root[static_cast<size_t>(a)] != a) a = root[static_cast<size_t>(a)] = root[static_cast<size_t>(root[static_cast<size_t>(a)])];
      return a;
    };
    for (auto [p, q] : b) root[static_cast<size_t>(find(p))] = find(q);
    std::vector<int32_t> lowest;
    for (int32_t a = 1; a <= 200; ++a)
      if (std::find_if(lowest.begin(), lowest.end(), [&](int32_t l) { return find(l) == find(a); }) == lowest.end())
        lowest.push_back(a);
    ASSERT_EQ(partage.molecule_tot_num, static_cast<int32_t>(lowest.size()));
    for (int32_t m = 1; m <= partage.molecule_tot_num; ++m) {
      const auto v = atoms_of(m);
      EXPECT_EQ(v.front(), lowest[static_cast<size_t>(m - 1)]);
      for (int32_t a : v) {
        EXPECT_EQ(find(a), find(v.front()));
        EXPECT_EQ(partage.list_molec(a), m);
      }
    }
    EXPECT_EQ(partage.nmolec(partage.molecule_tot_num), 200);
  }
}

TEST(Molecules, SegmentGroups) {
  make_graph(4, {{1, 2}});
  partage.segn(3) = "SEG2";
  partage.segn(4) = "SEG2";
  partage.cmean_values_seg = true;
  partage.num_seg_mean.allocate(Range(0, 20));
  partage.num_seg_mean(0) = 2;
  partage.nelem(1) = partage.nelem(2) = 1;
  partage.elemen(1, 1) = "SEG1";
  partage.elemen(1, 2) = "SEG2";
  auto x = coords(4);
  defmol(x);
  EXPECT_EQ(partage.nlist_seg_ftor(0, 1), 2);
  EXPECT_EQ(partage.nlist_seg_ftor(2, 1), 2);
  EXPECT_EQ(partage.nlist_seg_ftor(1, 2), 3);
  // No atom in any group stops the run with the two-line message.
  partage.elemen(1, 1) = partage.elemen(1, 2) = "NONE";
  std::ostringstream out;
  io::set_listing(&out);
  EXPECT_THROW(defmol(x), run_stopped);
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(),
            " defmol : no atom corresponding to any segname identified, must stop \n"
            "  Check your input option : Mean geometrical data for segments\n");
}

TEST(Molecules, NoAtoms) {
  make_graph(0, {});
  auto x = coords(0);
  defmol(x);
  EXPECT_EQ(partage.molecule_tot_num, 0);
  EXPECT_EQ(partage.nmolec.ubound(), 0);
}

TEST(Adjacency, WaterBoxAndSmallSolute) {
  make_graph(300, {}, 100);
  for (int32_t w = 1; w <= 100; ++w) test::water_group(w, 3 * w - 2);
  defang();
  defadj();
  EXPECT_EQ(partage.madj, 600);
  EXPECT_EQ(partage.nadj.extent(), 604);
  EXPECT_EQ(partage.nadj(1), 1);
  EXPECT_EQ(partage.nadj(2), 2);
  EXPECT_EQ(partage.nadj(6), 3);
  partage.molh_alc(1) = 1;  // an alchemical water has no pairs
  defadj();
  EXPECT_EQ(partage.madj, 594);

  make_graph(4, {{1, 2}, {2, 3}, {3, 4}});
  defang();
  defadj();
  EXPECT_EQ(partage.madj, 10);
  EXPECT_EQ(partage.nadj.extent(), 12);
  EXPECT_EQ(partage.nadj(7), 1);
  EXPECT_EQ(partage.nadj(8), 3);

  make_graph(1, {});
  defang();
  defadj();
  EXPECT_EQ(partage.madj, 0);
  EXPECT_EQ(partage.nadj.extent(), 4);
}

}  // namespace
}  // namespace quendar
