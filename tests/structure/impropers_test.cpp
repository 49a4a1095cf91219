#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/errors.hpp"
#include "graph_fixture.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/topology.hpp"

namespace quendar {
namespace {

using test::make_graph;

std::array<int32_t, 4> column(int32_t k) {
  return {partage.mtor(1, k), partage.mtor(2, k), partage.mtor(3, k), partage.mtor(4, k)};
}

// A force-field directory holding a CHARMM.FFM with the given text.
std::string ffdir(const std::string& name, const std::string& text) {
  const auto dir = std::filesystem::temp_directory_path() / ("quendar_topology_" + name);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "CHARMM.FFM") << text;
  return dir.string();
}

const char* no_section = "# BONDS\nCT1 CT1 222.5 1.5\n# ANGLES\n";

void group(int32_t g, std::array<int32_t, 8> slots) {
  for (int k = 0; k < 8; ++k) partage.molh(8 * g - 7 + k) = slots[static_cast<size_t>(k)];
}

void build(const std::string& charmm) {
  partage.nomff = ffdir(::testing::UnitTest::GetInstance()->current_test_info()->name(), charmm);
  defang();
  deftor();
  defimp();
}

TEST(Impropers, RingHydrogenOnePerAngleWithoutIt) {
  // H(1)-C(2) with C bonded to N(3), N(4): one improper (H, N3, N4, C).
  make_graph(4, {{1, 2}, {2, 3}, {2, 4}});
  partage.chtype(1) = "HR1 ";
  partage.chtype(2) = "CPH2";
  build(no_section);
  EXPECT_EQ(partage.ntor(2) - partage.ntor(1), 1);
  EXPECT_EQ(column(partage.ntor(1) + 1), (std::array<int32_t, 4>{1, 3, 4, 2}));
  // The bond stored the other way round gives the same.
  make_graph(4, {{2, 1}, {2, 3}, {2, 4}});
  partage.chtype(1) = "HR1 ";
  partage.chtype(2) = "CPH2";
  build(no_section);
  EXPECT_EQ(partage.ntor(2) - partage.ntor(1), 1);
  EXPECT_EQ(column(partage.ntor(1) + 1), (std::array<int32_t, 4>{1, 3, 4, 2}));
  // A carbon with three further neighbours: three impropers, in angle order.
  make_graph(5, {{1, 2}, {2, 3}, {2, 4}, {2, 5}});
  partage.chtype(1) = "HR1 ";
  partage.chtype(2) = "CPH2";
  build(no_section);
  EXPECT_EQ(partage.ntor(2) - partage.ntor(1), 3);
}

TEST(Impropers, AmideAndCarbonylGroups) {
  make_graph(6, {{1, 2}, {1, 3}, {1, 4}, {5, 6}});
  partage.chtype(1) = "NH1 ";
  partage.chtype(2) = "H   ";
  partage.ns2i = 1;
  partage.ns2f = 1;
  group(1, {1, 2, 3, 4, 0, 0, 0, 0});
  partage.noi = 2;
  partage.nof = 2;
  group(2, {5, 6, 3, 4, 0, 0, 0, 0});
  build(no_section);
  const int32_t c = partage.ntor(1);
  ASSERT_EQ(partage.ntor(2) - c, 2);
  EXPECT_EQ(column(c + 1), (std::array<int32_t, 4>{5, 3, 4, 6}));  // carbonyl first
  EXPECT_EQ(column(c + 2), (std::array<int32_t, 4>{2, 3, 4, 1}));  // then amide
  partage.chtype(1) = "NR2 ";
  defimp();
  EXPECT_EQ(partage.ntor(2) - partage.ntor(1), 1);
}

TEST(Impropers, AlchemicalCarbonylGroupsShareAnAtom) {
  make_graph(6, {{1, 2}, {3, 4}});
  partage.noi = 1;
  partage.nof = 2;
  group(1, {1, 2, 5, 6, 0, 0, 0, 0});
  group(2, {1, 3, 5, 6, 0, 0, 0, 0});
  build(no_section);
  EXPECT_EQ(partage.ntor(2) - partage.ntor(1), 2);
  partage.calch = true;
  partage.n_alchem = 0;
  defimp();
  EXPECT_EQ(partage.ntor(2) - partage.ntor(1), 1);
}

TEST(Impropers, GuanidiniumNeedsThreeGroupsAndUsesTheFirstThree) {
  make_graph(9, {{1, 2}, {1, 3}, {1, 4}});
  partage.ntype_cgua = 7;
  partage.ntype(1) = 7;
  partage.nch3i = 1;
  partage.nch3f = 2;
  group(1, {5, 1, 0, 0, 0, 0, 0, 0});
  group(2, {6, 1, 0, 0, 0, 0, 0, 0});
  group(3, {7, 1, 0, 0, 0, 0, 0, 0});
  group(4, {8, 1, 0, 0, 0, 0, 0, 0});
  build(no_section);
  // The cationic-nitrogen groups give their own impropers (slot 2,3,4,1); only 2.
  int32_t c = partage.ntor(1);
  EXPECT_EQ(partage.ntor(2) - c, 2);
  partage.nch3f = 4;
  defimp();
  c = partage.ntor(1);
  ASSERT_EQ(partage.ntor(2) - c, 5);
  EXPECT_EQ(column(c + 5), (std::array<int32_t, 4>{5, 6, 7, 1}));
}

TEST(Impropers, AromaticCarbonPutsSubstituentLast) {
  // Atom 1 aromatic, neighbours 2 (hydroxyl oxygen type), 3, 4.
  make_graph(4, {{1, 2}, {1, 3}, {1, 4}});
  partage.ntype_cphen = 5;
  partage.ntype_ohol = 9;
  partage.ntype(1) = 5;
  partage.ntype(2) = 9;
  build(no_section);
  int32_t c = partage.ntor(1);
  ASSERT_EQ(partage.ntor(2) - c, 1);
  EXPECT_EQ(column(c + 1), (std::array<int32_t, 4>{1, 4, 3, 2}));
  partage.ntype(3) = 9;
  defimp();
  c = partage.ntor(1);
  EXPECT_EQ(column(c + 1), (std::array<int32_t, 4>{1, 4, 2, 3}));
}

TEST(Impropers, AromaticCarbonWithTwoNeighboursIsSkipped) {
  make_graph(3, {{1, 2}, {1, 3}});
  partage.ntype_cphen = 5;
  partage.ntype(1) = 5;
  build(no_section);
  EXPECT_EQ(partage.ntor(2), partage.ntor(1));
}

TEST(Impropers, SpecialDihedralsMatchEitherDirection) {
  const std::string charmm =
      "# BONDS\n"
      "# Liste des dihedres 1-4 traites non classiquement\n"
      " 10 11 12 13 ! comment\n"
      " 10 11 12\n"
      "# end\n";
  make_graph(4, {{1, 2}, {2, 3}, {3, 4}});
  for (int32_t a = 1; a <= 4; ++a) partage.ntype(a) = 9 + a;  // 10 11 12 13
  build(charmm);
  EXPECT_EQ(partage.ntor(1), 1);
  ASSERT_EQ(partage.ntor(2), 2);
  EXPECT_EQ(column(2), column(1));
  for (int32_t a = 1; a <= 4; ++a) partage.ntype(a) = 14 - a;  // 13 12 11 10
  defimp();
  EXPECT_EQ(partage.ntor(2), 2);
  // Listed twice, copied twice.
  make_graph(4, {{1, 2}, {2, 3}, {3, 4}});
  for (int32_t a = 1; a <= 4; ++a) partage.ntype(a) = 9 + a;
  build("# Liste des dihedres 1-4 traites non classiquement\n10 11 12 13\n10 11 12 13\n#\n");
  EXPECT_EQ(partage.ntor(2), 3);
}

TEST(Impropers, UnclosedOrEmptySpecialListGivesNone) {
  make_graph(4, {{1, 2}, {2, 3}, {3, 4}});
  for (int32_t a = 1; a <= 4; ++a) partage.ntype(a) = 9 + a;
  build("# Liste des dihedres 1-4 traites non classiquement\n10 11 12 13\n");
  EXPECT_EQ(partage.ntor(2), 1);
  build("# Liste des dihedres 1-4 traites non classiquement\n# next\n10 11 12 13\n");
  EXPECT_EQ(partage.ntor(2), 1);
}

TEST(Impropers, PureWaterClearsTheClasses) {
  make_graph(3, {});
  partage.call_water = true;
  partage.ntor(1) = 5;
  defimp();
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(partage.ntor(r), 0);
  EXPECT_FALSE(partage.list_torsion_1.allocated());
}

TEST(Impropers, TwentyFirstColumnAtOneAtomStops) {
  // A ring hydrogen on a carbon with six neighbours: C(5,2) = 10 angles without the
  // hydrogen... two hydrogens of the same kind give 2 x 10 columns, a third overflows.
  make_graph(8, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}});
  partage.chtype(1) = "CPH2";
  for (int32_t a : {2, 3, 4}) partage.chtype(a) = "HR1 ";
  std::ostringstream out;
  io::set_listing(&out);
  partage.nomff = ffdir("overflow", no_section);
  defang();
  deftor();
  EXPECT_THROW(defimp(), run_stopped);
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(), "\n\n error defimp : nmax_tor_3 too small, must stop \n\n\n");
}

}  // namespace
}  // namespace quendar
