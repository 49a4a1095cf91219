/*
 * Checks the four-atom entries that defimp appends to the torsion table, on graphs small enough to
 * work out by hand. A test fills the record with make_graph, sets atom types and group slots, then
 * calls build, which writes a force-field file and runs defang, deftor and defimp in that order on
 * the same record. Results are read from mtor between ntor(1) and ntor(2). Some tests then change
 * one field and rerun defimp alone, relying on the angles and torsions left by the first run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/errors.hpp"
#include "graph_fixture.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {
namespace {

// The force-field directories a test wrote, removed when it ends.
std::vector<std::filesystem::path>& written_dirs() {
  static std::vector<std::filesystem::path> dirs;
  return dirs;
}

class Impropers : public test::GraphTest {
 protected:
  // Runs even after a failed ASSERT has left the test body early, so the directories do not pile
  // up. Clearing the static list keeps the next test in this process from removing them again.
  void TearDown() override {
    for (const auto& d : written_dirs()) std::filesystem::remove_all(d);
    written_dirs().clear();
  }
};

using test::make_graph;

// Columns 1..ntor(1) hold the proper torsions and ntor(1)+1..ntor(2) what defimp added, so callers
// index from ntor(1).
std::array<int32_t, 4> column(const Partage& st, int32_t k) {
  return {st.mtor(1, k), st.mtor(2, k), st.mtor(3, k), st.mtor(4, k)};
}

// A force-field directory holding a CHARMM.FFM with the given text, of this process
// alone (a suite run beside another does not read its files).
std::string ffdir(const std::string& name, const std::string& text) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("quendar_topology_" + std::to_string(::getpid()) + "_" + name);
  // A test that calls build twice gets the same directory name, so the earlier one is emptied
  // first. It is then listed twice, which is harmless because remove_all accepts a missing path.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  written_dirs().push_back(dir);
  // The temporary stream closes at the end of this statement, so the text is on disk before defimp
  // looks for it.
  std::ofstream(dir / "CHARMM.FFM") << text;
  return dir.string();
}

// Has no list of special dihedrals, so entries counted with this text come from the improper rules
// alone.
const char* no_section = "# BONDS\nCT1 CT1 222.5 1.5\n# ANGLES\n";

// Each group owns eight consecutive entries of molh: group 2 starts at 8 * 2 - 7 = 9 and ends at
// 16.
void group(Partage& st, int32_t g, std::array<int32_t, 8> slots) {
  for (int k = 0; k < 8; ++k) st.molh(8 * g - 7 + k) = slots[static_cast<size_t>(k)];
}

// Call it after make_graph, which resets the whole record, and after setting types and groups.
void build(Partage& st, const std::string& charmm) {
  const Themes t(st);
  st.nomff = ffdir(::testing::UnitTest::GetInstance()->current_test_info()->name(), charmm);
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  deftor(t.cnt, t.arr, t.con, t.top);
  defimp(t.fopt, t.aopt, t.st, t.st, t.ff, t.grp, t.st, t.top);
}

TEST_F(Impropers, RingHydrogenOnePerAngleWithoutIt) {
  // H(1)-C(2) with C bonded to N(3), N(4): one improper (H, N3, N4, C).
  make_graph(st, 4, {{1, 2}, {2, 3}, {2, 4}});
  st.chtype(1) = "HR1 ";
  st.chtype(2) = "CPH2";
  build(st, no_section);
  EXPECT_EQ(st.ntor(2) - st.ntor(1), 1);
  EXPECT_EQ(column(st, st.ntor(1) + 1), (std::array<int32_t, 4>{1, 3, 4, 2}));
  // The bond stored the other way round gives the same.
  make_graph(st, 4, {{2, 1}, {2, 3}, {2, 4}});
  st.chtype(1) = "HR1 ";
  st.chtype(2) = "CPH2";
  build(st, no_section);
  EXPECT_EQ(st.ntor(2) - st.ntor(1), 1);
  EXPECT_EQ(column(st, st.ntor(1) + 1), (std::array<int32_t, 4>{1, 3, 4, 2}));
  // A carbon with three further neighbours: three impropers, in angle order.
  make_graph(st, 5, {{1, 2}, {2, 3}, {2, 4}, {2, 5}});
  // Without the hydrogen, neighbours 3, 4 and 5 form the pairs 3-4, 3-5 and 4-5, hence three.
  st.chtype(1) = "HR1 ";
  st.chtype(2) = "CPH2";
  build(st, no_section);
  EXPECT_EQ(st.ntor(2) - st.ntor(1), 3);
}

TEST_F(Impropers, AmideAndCarbonylGroups) {
  make_graph(st, 6, {{1, 2}, {1, 3}, {1, 4}, {5, 6}});
  st.chtype(1) = "NH1 ";
  st.chtype(2) = "H   ";
  st.ns2i = 1;
  st.ns2f = 1;
  group(st, 1, {1, 2, 3, 4, 0, 0, 0, 0});
  st.noi = 2;
  st.nof = 2;
  group(st, 2, {5, 6, 3, 4, 0, 0, 0, 0});
  build(st, no_section);
  const int32_t c = st.ntor(1);
  ASSERT_EQ(st.ntor(2) - c, 2);
  EXPECT_EQ(column(st, c + 1), (std::array<int32_t, 4>{5, 3, 4, 6}));  // carbonyl first
  EXPECT_EQ(column(st, c + 2), (std::array<int32_t, 4>{2, 3, 4, 1}));  // then amide
  // With this nitrogen type the amide entry disappears and the carbonyl one stays. A count of 1
  // also shows that a rerun replaces the earlier entries.
  st.chtype(1) = "NR2 ";
  defimp(t.fopt, t.aopt, t.st, t.st, t.ff, t.grp, t.st, t.top);
  EXPECT_EQ(st.ntor(2) - st.ntor(1), 1);
}

TEST_F(Impropers, AlchemicalCarbonylGroupsShareAnAtom) {
  make_graph(st, 6, {{1, 2}, {3, 4}});
  st.noi = 1;
  st.nof = 2;
  group(st, 1, {1, 2, 5, 6, 0, 0, 0, 0});
  group(st, 2, {1, 3, 5, 6, 0, 0, 0, 0});
  build(st, no_section);
  EXPECT_EQ(st.ntor(2) - st.ntor(1), 2);
  // Both groups have atom 1 in slot 1; with this flag on, the two entries drop to one.
  st.calch = true;
  st.n_alchem = 0;
  defimp(t.fopt, t.aopt, t.st, t.st, t.ff, t.grp, t.st, t.top);
  EXPECT_EQ(st.ntor(2) - st.ntor(1), 1);
}

TEST_F(Impropers, GuanidiniumNeedsThreeGroupsAndUsesTheFirstThree) {
  make_graph(st, 9, {{1, 2}, {1, 3}, {1, 4}});
  st.ntype_cgua = 7;
  st.ntype(1) = 7;
  st.nch3i = 1;
  st.nch3f = 2;
  group(st, 1, {5, 1, 2, 3, 0, 0, 0, 0});
  group(st, 2, {6, 1, 2, 3, 0, 0, 0, 0});
  group(st, 3, {7, 1, 2, 3, 0, 0, 0, 0});
  group(st, 4, {8, 1, 2, 3, 0, 0, 0, 0});
  build(st, no_section);
  // The cationic-nitrogen groups give their own impropers (slot 2,3,4,1); only 2.
  int32_t c = st.ntor(1);
  EXPECT_EQ(st.ntor(2) - c, 2);
  // Groups 3 and 4 were stored from the start but lay outside the range. Now four groups give four
  // entries, and the carbon adds a fifth from the slot-1 atoms 5, 6 and 7, leaving out atom 8.
  st.nch3f = 4;
  defimp(t.fopt, t.aopt, t.st, t.st, t.ff, t.grp, t.st, t.top);
  c = st.ntor(1);
  ASSERT_EQ(st.ntor(2) - c, 5);
  EXPECT_EQ(column(st, c + 5), (std::array<int32_t, 4>{5, 6, 7, 1}));
}

TEST_F(Impropers, AromaticCarbonPutsSubstituentLast) {
  // Atom 1 aromatic, neighbours 2 (hydroxyl oxygen type), 3, 4.
  make_graph(st, 4, {{1, 2}, {1, 3}, {1, 4}});
  st.ntype_cphen = 5;
  st.ntype_ohol = 9;
  st.ntype(1) = 5;
  st.ntype(2) = 9;
  build(st, no_section);
  int32_t c = st.ntor(1);
  ASSERT_EQ(st.ntor(2) - c, 1);
  EXPECT_EQ(column(st, c + 1), (std::array<int32_t, 4>{1, 4, 3, 2}));
  // Neighbours 2 and 3 now both have the hydroxyl type, and the later one, 3, takes the last
  // place.
  st.ntype(3) = 9;
  defimp(t.fopt, t.aopt, t.st, t.st, t.ff, t.grp, t.st, t.top);
  c = st.ntor(1);
  EXPECT_EQ(column(st, c + 1), (std::array<int32_t, 4>{1, 4, 2, 3}));
}

TEST_F(Impropers, AromaticCarbonWithTwoNeighboursIsSkipped) {
  make_graph(st, 3, {{1, 2}, {1, 3}});
  st.ntype_cphen = 5;
  st.ntype(1) = 5;
  build(st, no_section);
  EXPECT_EQ(st.ntor(2), st.ntor(1));
}

TEST_F(Impropers, SpecialDihedralsMatchEitherDirection) {
  const std::string charmm =
      "# BONDS\n"
      "# Liste des dihedres 1-4 traites non classiquement\n"
      " 10 11 12 13 ! comment\n"
      " 10 11 12\n"
      "# end\n";
  // The chain has a single proper torsion, 1-2-3-4, so a match shows up as a copy of it in column
  // 2. The list line with only three numbers must add nothing.
  make_graph(st, 4, {{1, 2}, {2, 3}, {3, 4}});
  for (int32_t a = 1; a <= 4; ++a) st.ntype(a) = 9 + a;  // 10 11 12 13
  build(st, charmm);
  EXPECT_EQ(st.ntor(1), 1);
  ASSERT_EQ(st.ntor(2), 2);
  EXPECT_EQ(column(st, 2), column(st, 1));
  for (int32_t a = 1; a <= 4; ++a) st.ntype(a) = 14 - a;  // 13 12 11 10
  defimp(t.fopt, t.aopt, t.st, t.st, t.ff, t.grp, t.st, t.top);
  EXPECT_EQ(st.ntor(2), 2);
  // Listed twice, copied twice.
  make_graph(st, 4, {{1, 2}, {2, 3}, {3, 4}});
  for (int32_t a = 1; a <= 4; ++a) st.ntype(a) = 9 + a;
  build(st, "# Liste des dihedres 1-4 traites non classiquement\n10 11 12 13\n10 11 12 13\n#\n");
  EXPECT_EQ(st.ntor(2), 3);
}

TEST_F(Impropers, UnclosedOrEmptySpecialListGivesNone) {
  make_graph(st, 4, {{1, 2}, {2, 3}, {3, 4}});
  for (int32_t a = 1; a <= 4; ++a) st.ntype(a) = 9 + a;
  // No closing # line follows, so the entry is dropped although it matches the chain; ntor(2)
  // stays at the one proper torsion.
  build(st, "# Liste des dihedres 1-4 traites non classiquement\n10 11 12 13\n");
  EXPECT_EQ(st.ntor(2), 1);
  // Here the section closes at once, and the matching numbers after it lie outside the list.
  build(st, "# Liste des dihedres 1-4 traites non classiquement\n# next\n10 11 12 13\n");
  EXPECT_EQ(st.ntor(2), 1);
}

TEST_F(Impropers, PureWaterClearsTheClasses) {
  make_graph(st, 3, {});
  st.call_water = true;
  // A leftover count, so that the zeros below prove defimp resets it.
  st.ntor(1) = 5;
  defimp(t.fopt, t.aopt, t.st, t.st, t.ff, t.grp, t.st, t.top);
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(st.ntor(r), 0);
  EXPECT_FALSE(st.list_torsion_1.allocated());
}

TEST_F(Impropers, TwentyFirstColumnAtOneAtomStops) {
  // A ring hydrogen on a carbon with six neighbours: C(5,2) = 10 angles without the
  // hydrogen... two hydrogens of the same kind give 2 x 10 columns, a third overflows.
  make_graph(st, 8, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}});
  st.chtype(1) = "CPH2";
  for (int32_t a : {2, 3, 4}) st.chtype(a) = "HR1 ";
  std::ostringstream out;
  io::set_listing(&out);
  st.nomff = ffdir("overflow", no_section);
  // Run outside the EXPECT_THROW, so that only a stop in defimp itself can satisfy it.
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  deftor(t.cnt, t.arr, t.con, t.top);
  EXPECT_THROW(defimp(t.fopt, t.aopt, t.st, t.st, t.ff, t.grp, t.st, t.top), run_stopped);
  // Detach the listing before out is destroyed, or later output would go through a dangling
  // pointer.
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(), "\n\n error defimp : nmax_tor_3 too small, must stop \n\n\n");
}

}  // namespace
}  // namespace quendar
