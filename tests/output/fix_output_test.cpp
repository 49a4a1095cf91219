#include "output/fix_output.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "output/fixture.hpp"

namespace quendar {
namespace {

using test::read_file;

class FixOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    io::reset_units();
    test::small_structure(st, x);
    st.nalpha.allocate(Range(0, st.nato), Range(0, 10));
    // Group 0: class 1 with internal atoms 2 and 3; group 1: class 2 with atom 1.
    mnatoh(0) = 1, mnatoh(1) = 2;
    nca(1) = 2, nca(2) = 1;
    st.nalpha(1, 1) = 2, st.nalpha(2, 1) = 3, st.nalpha(1, 2) = 1;
    base = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/fix";
  }
  void TearDown() override { io::reset_units(); }
  StructureState st;
  Array<double> x;
  Table<int32_t, 0, 4> mnatoh{};
  Table<int32_t, 1, 10> nca{};
  RestraintRun rr;
  std::string base;
};

TEST_F(FixOutput, HeadersOnlyBeforeTheFirstEnergy) {
  wfix(base, mnatoh, nca, st, rr);
  const std::string head = "# Constraint fluctutation\n#-------------------\n#  Atom    dist   dist2\n";
  EXPECT_EQ(read_file(base + ".fix"), head + head);
  wfixbin(base, mnatoh, nca, st, rr);
  EXPECT_EQ(read_file(base + ".fix.bin"), "");
}

TEST_F(FixOutput, MeanAndSpreadPerAtom) {
  rr.efix_detail.allocate(Range(1, 3), Range(1, 3));
  // One column per restrained atom, class after class. Column 1 (file atom 2 of class
  // 1): d² = 1 and 3 Å²: m = 2, spread 1. Column 2: a rounding-negative radicand
  // prints 0. Column 3, the one atom of class 2 (group 1): m = 0.5, spread 0.25.
  rr.efix_detail(1, 1) = 2.0, rr.efix_detail(2, 1) = 4.0, rr.efix_detail(3, 1) = 10.0;
  rr.efix_detail(1, 2) = 3.0, rr.efix_detail(2, 2) = 0.3, rr.efix_detail(3, 2) = 0.03 - 1e-18;
  rr.efix_detail(1, 3) = 4.0, rr.efix_detail(2, 3) = 2.0, rr.efix_detail(3, 3) = 1.25;
  wfix(base, mnatoh, nca, st, rr);
  const std::string text = read_file(base + ".fix");
  const std::string head = "# Constraint fluctutation\n#-------------------\n#  Atom    dist   dist2\n";
  EXPECT_EQ(text, head +
                      "        1          1              2.000000              1.000000\n"
                      "        2          1              0.100000              0.000000\n" +
                      head + "        4          2              0.500000              0.250000\n");
  wfixbin(base, mnatoh, nca, st, rr);
  const std::string b = read_file(base + ".fix.bin");
  // Records: count 2, two 24-byte items, count 1, one item.
  ASSERT_EQ(b.size(), size_t(12 + 8 + 48 + 12 + 8 + 24));
  int32_t v;
  std::memcpy(&v, b.data() + 4, 4);
  EXPECT_EQ(v, 2);
  std::memcpy(&v, b.data() + 12, 4);
  EXPECT_EQ(v, 48);
  double m;
  std::memcpy(&m, b.data() + 16 + 8, 8);
  EXPECT_EQ(m, 2.0);
  // The class-2 item: its mean after the record's count and the item's two integers.
  std::memcpy(&m, b.data() + 12 + 8 + 48 + 12 + 4 + 8, 8);
  EXPECT_EQ(m, 0.5);
}

TEST_F(FixOutput, EmptyGroupsWriteNothing) {
  mnatoh.fill(0);
  wfix(base, mnatoh, nca, st, rr);
  EXPECT_EQ(read_file(base + ".fix"), "");
}

}  // namespace
}  // namespace quendar
