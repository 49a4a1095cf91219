/*
 * Exercises defmol, which splits atoms into molecules, and defadj, which builds the adjacency
 * pairs. A test fills the fixture's st with a bond graph, marks any waters or restraints, runs the
 * routine and reads the results back from st. Molecules are read in both directions: nmolec and
 * molec give the atoms of a molecule, list_molec the molecule of an atom. The state persists
 * between calls, so several tests change one setting and run again. In the adjacency tests defang
 * runs before defadj.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <sstream>
#include <vector>

#include "base/errors.hpp"
#include "graph_fixture.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {
namespace {

using Molecules = test::GraphTest;
using Adjacency = test::GraphTest;

using test::Bonds;
using test::make_graph;

// Puts atom i at x = i and writes no y or z, so centroid distances can be worked out by hand. The
// bound of at least 3 keeps the array non-empty when n is 0.
Array<double> coords(int32_t n) {
  Array<double> x(Range(1, 3 * std::max(n, 1)));
  for (int32_t i = 1; i <= n; ++i) x(3 * i - 2) = i;
  return x;
}

// nmolec holds cumulative ends, so molecule m occupies entries nmolec(m - 1) + 1 to nmolec(m) of
// molec. Atoms come back in stored order, unsorted, which lets tests check the search order too.
std::vector<int32_t> atoms_of(const Partage& st, int32_t m) {
  std::vector<int32_t> v;
  for (int32_t k = st.nmolec(m - 1) + 1; k <= st.nmolec(m); ++k) v.push_back(st.molec(k));
  return v;
}

TEST_F(Molecules, WatersFirstThenFragmentsByLowestAtom) {
  // Atoms 1-9 the solute (B = 1..4, A = 5..9), then 100 waters from atom 10 on.
  Bonds b = {{5, 6}, {2, 3}, {6, 7}, {1, 2}, {7, 8}, {3, 4}, {8, 9}};
  // The first bond belongs to A, yet A must be numbered after B because its lowest atom is 5, not
  // 1. Numbering by order of bonds would fail here.
  make_graph(st, 9 + 300, b, 100);
  for (int32_t w = 1; w <= 100; ++w) test::water_group(st, w, 10 + 3 * (w - 1));
  auto x = coords(309);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  EXPECT_EQ(st.molecule_tot_num, 102);
  EXPECT_EQ(atoms_of(st, 1), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(atoms_of(st, 100), (std::vector<int32_t>{307, 308, 309}));
  EXPECT_EQ(atoms_of(st, 101), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(atoms_of(st, 102), (std::vector<int32_t>{5, 6, 7, 8, 9}));
  EXPECT_EQ(st.molecule_max_num, 5);
  EXPECT_EQ(st.list_molec(7), 102);
  EXPECT_EQ(st.list_molec(12), 1);
  EXPECT_EQ(st.dom_molecule_tot_num, 102);
  EXPECT_EQ(st.local_molec(102), 102);
  // Largest distance from a centroid: molecule A on x = 5..9, centroid 7, 2 Å.
  EXPECT_DOUBLE_EQ(st.distmol, 2.0);
}

TEST_F(Molecules, BreadthFirstOrderFromTheRoot) {
  // 1 bonded to 3 and 2 (in that bond order), 3 to 4.
  make_graph(st, 4, {{1, 3}, {3, 4}, {1, 2}});
  auto x = coords(4);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  // Both neighbours of 1 come before 4, which is reached through 3. A depth-first search would
  // give 1, 3, 4, 2.
  EXPECT_EQ(atoms_of(st, 1), (std::vector<int32_t>{1, 3, 2, 4}));
}

TEST_F(Molecules, PureWaterSkipsTheSearch) {
  make_graph(st, 6, {}, 2);
  test::water_group(st, 1, 1);
  test::water_group(st, 2, 4);
  st.call_water = true;
  auto x = coords(6);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  EXPECT_EQ(st.molecule_tot_num, 2);
  EXPECT_EQ(st.molecule_max_num, 3);
}

TEST_F(Molecules, HarmonicDistanceRestraintJoinsIons) {
  make_graph(st, 2, {});
  auto x = coords(2);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  EXPECT_EQ(st.molecule_tot_num, 2);
  EXPECT_EQ(st.molecule_max_num, 3);  // at least 3
  st.cftor = true;
  st.mctorf = 1;
  // Row 0 of nctor is the kind of restraint and rows 1 and 2 hold its atoms here.
  st.nctor(0, 1) = 4;  // a torsion joins nothing
  st.nctor(1, 1) = 1;
  st.nctor(2, 1) = 2;
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  EXPECT_EQ(st.molecule_tot_num, 2);
  bool tied = false;
  int32_t i1 = 0, f1 = 0, i2 = 0, f2 = 0;
  molecule_tied(t.copt, t.rt, t.top, tied, i1, f1, i2, f2);
  EXPECT_FALSE(tied);
  // Only the kind changes. Atoms 1 and 2 are still in separate molecules from the last defmol, so
  // the restraint now ties them.
  st.nctor(0, 1) = 2;
  molecule_tied(t.copt, t.rt, t.top, tied, i1, f1, i2, f2);
  EXPECT_TRUE(tied);
  EXPECT_EQ(i1, 1);
  EXPECT_EQ(f1, 1);
  EXPECT_EQ(i2, 2);
  EXPECT_EQ(f2, 2);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  EXPECT_EQ(st.molecule_tot_num, 1);
  // Starts from the opposite value, to show that the call itself clears tied while leaving the
  // atom outputs at 0.
  tied = true;
  i1 = f1 = i2 = f2 = 0;
  molecule_tied(t.copt, t.rt, t.top, tied, i1, f1, i2, f2);  // both atoms in one molecule: nothing
  EXPECT_FALSE(tied);
  EXPECT_EQ(i1, 0);
}

TEST_F(Molecules, LargestMoleculeAndBucket) {
  make_graph(st, 7, {{1, 2}, {2, 3}, {4, 5}, {5, 6}});
  // The largest molecule has 3 atoms, more than this bucket, so no representatives are assigned.
  st.fmmnbucket = 2;
  st.atom_group_id.allocate(Range(1, 7));
  auto x = coords(7);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  EXPECT_FALSE(st.cato_mol_id);
  EXPECT_EQ(st.atom_group_id(1), 0);  // not written
  int32_t moli = 0;
  bool one = true;
  largest_molecule(st, moli, one);
  // Molecules 1 and 2 both have 3 atoms; the tie goes to the later one.
  EXPECT_EQ(moli, 2);
  EXPECT_FALSE(one);
  // With a larger bucket the representative is the first polarizable atom, or the last.
  st.fmmnbucket = 8;
  // Atom 2 now represents molecule 1..3, while 4..6 falls back to its last atom, 6.
  st.npera(2) = 1;
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  EXPECT_TRUE(st.cato_mol_id);
  EXPECT_EQ(st.atom_group_id(3), 2);
  EXPECT_EQ(st.atom_group_id(4), 6);
  EXPECT_EQ(st.atom_group_id(7), 7);
}

// Molecules are the connected components: every bond inside one molecule, every
// atom in exactly one, numbered by their lowest atom.
TEST_F(Molecules, ConnectedComponentsOnRandomGraphs) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const Bonds b = test::random_graph(200, seed, 5);
    make_graph(st, 200, b);
    auto x = coords(200);
    defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
    // Union-find reference.
    std::vector<int32_t> root(201);
    std::iota(root.begin(), root.end(), 0);
    // Finds the root of a, pointing each visited atom at its grandparent on the way to shorten
    // later searches.
    auto find = [&](int32_t a) {
      while (root[static_cast<size_t>(a)] != a) a = root[static_cast<size_t>(a)] = root[static_cast<size_t>(root[static_cast<size_t>(a)])];
      return a;
    };
    for (auto [p, q] : b) root[static_cast<size_t>(find(p))] = find(q);
    // A union-find root need not be the lowest atom of its component. Scanning atoms upwards and
    // keeping the first of each component gives the lowest atoms in the order the molecules should
    // be numbered.
    std::vector<int32_t> lowest;
    for (int32_t a = 1; a <= 200; ++a)
      if (std::find_if(lowest.begin(), lowest.end(), [&](int32_t l) { return find(l) == find(a); }) == lowest.end())
        lowest.push_back(a);
    ASSERT_EQ(st.molecule_tot_num, static_cast<int32_t>(lowest.size()));
    for (int32_t m = 1; m <= st.molecule_tot_num; ++m) {
      const auto v = atoms_of(st, m);
      EXPECT_EQ(v.front(), lowest[static_cast<size_t>(m - 1)]);
      for (int32_t a : v) {
        EXPECT_EQ(find(a), find(v.front()));
        EXPECT_EQ(st.list_molec(a), m);
      }
    }
    // The last cumulative end must equal the atom count, otherwise atoms would be missing from the
    // ranges checked above.
    EXPECT_EQ(st.nmolec(st.molecule_tot_num), 200);
  }
}

TEST_F(Molecules, SegmentGroups) {
  make_graph(st, 4, {{1, 2}});
  st.segn(3) = "SEG2";
  st.segn(4) = "SEG2";
  st.cmean_values_seg = true;
  st.num_seg_mean.allocate(Range(0, 20));
  st.num_seg_mean(0) = 2;
  st.nelem(1) = st.nelem(2) = 1;
  st.elemen(1, 1) = "SEG1";
  st.elemen(1, 2) = "SEG2";
  auto x = coords(4);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  // Row 0 of each group's column is its atom count, and the atoms follow from row 1.
  EXPECT_EQ(st.nlist_seg_ftor(0, 1), 2);
  EXPECT_EQ(st.nlist_seg_ftor(2, 1), 2);
  EXPECT_EQ(st.nlist_seg_ftor(1, 2), 3);
  // No atom in any group stops the run with the two-line message.
  st.elemen(1, 1) = st.elemen(1, 2) = "NONE";
  std::ostringstream out;
  io::set_listing(&out);
  EXPECT_THROW(defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x), run_stopped);
  // The listing points at the local stream, so it must be detached before out is destroyed.
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(),
            " defmol : no atom corresponding to any segname identified, must stop \n"
            "  Check your input option : Mean geometrical data for segments\n");
}

TEST_F(Molecules, NoAtoms) {
  make_graph(st, 0, {});
  auto x = coords(0);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  EXPECT_EQ(st.molecule_tot_num, 0);
  // Only the entry for index 0 remains, so the cumulative ends stay valid with no molecules.
  EXPECT_EQ(st.nmolec.ubound(), 0);
}

TEST_F(Adjacency, WaterBoxAndSmallSolute) {
  make_graph(st, 300, {}, 100);
  for (int32_t w = 1; w <= 100; ++w) test::water_group(st, w, 3 * w - 2);
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  defadj(t.run, t.st, t.grp, t.top);
  // Each water gives two O-H pairs and one H-H pair, each counted in both directions: 100 x 3 x 2
  // = 600. The array is padded to the next multiple of 4 strictly above the count, hence 604.
  EXPECT_EQ(st.madj, 600);
  EXPECT_EQ(st.nadj.extent(), 604);
  EXPECT_EQ(st.nadj(1), 1);
  EXPECT_EQ(st.nadj(2), 2);
  EXPECT_EQ(st.nadj(6), 3);
  st.molh_alc(1) = 1;  // an alchemical water has no pairs
  defadj(t.run, t.st, t.grp, t.top);
  EXPECT_EQ(st.madj, 594);

  make_graph(st, 4, {{1, 2}, {2, 3}, {3, 4}});
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  defadj(t.run, t.st, t.grp, t.top);
  // Three bonds and two angles, counted twice, make 10; the 1-4 pair of the chain is not included.
  EXPECT_EQ(st.madj, 10);
  EXPECT_EQ(st.nadj.extent(), 12);
  // The bonds fill entries 1 to 6, so 7 and 8 are the ends of the first angle, 1-2-3.
  EXPECT_EQ(st.nadj(7), 1);
  EXPECT_EQ(st.nadj(8), 3);

  make_graph(st, 1, {});
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  defadj(t.run, t.st, t.grp, t.top);
  EXPECT_EQ(st.madj, 0);
  // Even with no pairs, one block of 4 is allocated.
  EXPECT_EQ(st.nadj.extent(), 4);
}

}  // namespace
}  // namespace quendar
