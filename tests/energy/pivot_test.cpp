#include "energy/pivot.hpp"

#include <gtest/gtest.h>

#include <vector>

using quendar::pivot;

TEST(Pivot, OrderOne) {
  double a = 4.0, b = 2.0, c = -7.0;
  pivot(1, &a, &c, &b);
  EXPECT_EQ(c, 0.5);
  double z = 0.0, bz = 1.0, cz = -7.0;
  pivot(1, &z, &cz, &bz);
  EXPECT_EQ(cz, -7.0);  // no pivot: unchanged
  pivot(0, nullptr, nullptr, nullptr);
}

TEST(Pivot, DiagonalLeavesSystemUnchanged) {
  std::vector<double> a = {2, 0, 0, 0, 4, 0, 0, 0, 8};
  std::vector<double> b = {1, 2, 3}, c(3, 0.0);
  const auto a0 = a, b0 = b;
  pivot(3, a.data(), c.data(), b.data());
  EXPECT_EQ(c, (std::vector<double>{0.5, 0.5, 0.375}));
  EXPECT_EQ(a, a0);
  EXPECT_EQ(b, b0);
}

TEST(Pivot, UpperTriangularOnes) {
  // Rows (1 1 1), (0 1 1), (0 0 1), stored by columns.
  std::vector<double> a = {1, 0, 0, 1, 1, 0, 1, 1, 1};
  std::vector<double> b = {3, 2, 1}, c(3, 0.0);
  pivot(3, a.data(), c.data(), b.data());
  EXPECT_EQ(c, (std::vector<double>{1, 1, 1}));
}

TEST(Pivot, FirstNonZeroRowIsThePivotAndSystemIsEliminated) {
  // Rows (0 1 2), (3 1 0), (1 0 1); solution (1, 2, 3).
  std::vector<double> a = {0, 3, 1, 1, 1, 0, 2, 0, 1};
  std::vector<double> b = {8, 5, 4}, c(3, 0.0);
  pivot(3, a.data(), c.data(), b.data());
  EXPECT_NEAR(c[0], 1.0, 1e-14);
  EXPECT_NEAR(c[1], 2.0, 1e-14);
  EXPECT_NEAR(c[2], 3.0, 1e-14);
  // Row 2 was the pivot of column 1: row 3 became 3·(1 0 1) - 1·(3 1 0) = (0 -1 3).
  EXPECT_EQ(a[2], 0.0);
  EXPECT_NE(b[2], 4.0);
}

TEST(Pivot, SingularKeepsEntryValue) {
  // Rows (1 1), (1 1): column 2 has no row whose first non-zero entry it holds
  // after elimination... row 2 becomes (0 0), so c(2) keeps its entry value.
  std::vector<double> a = {1, 1, 1, 1};
  std::vector<double> b = {2, 2}, c = {-5.0, -9.0};
  pivot(2, a.data(), c.data(), b.data());
  EXPECT_EQ(c[1], -9.0);
  EXPECT_EQ(c[0], 2.0 - (-9.0));
}
