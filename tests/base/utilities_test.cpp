/*
 * Checks rounding up to a power, the self-test printout, the logger's level filter and the cut to
 * 256 characters, comparing printed text with all that out holds.
 */
#include "base/utilities.hpp"

#include "fixture.hpp"

namespace quendar::test {

using UtilitiesTest = ServiceTest;

TEST_F(UtilitiesTest, NextPower) {
  // Base, lower bound, expected power: 9 exceeds 8, so base 2 gives 16. 1 << 30 is the largest
  // power of two in an int32_t, so another doubling would overflow.
  const int cases[][3] = {{2, 0, 1}, {2, 1, 1}, {2, 2, 2},  {2, 5, 8},
                          {2, 8, 8}, {2, 9, 16}, {10, 11, 100}, {2, 1 << 30, 1 << 30}};
  for (const auto& c : cases) EXPECT_EQ(next_power(c[0], c[1]), c[2]) << c[0] << "^ >= " << c[1];
}

TEST_F(UtilitiesTest, NextPowerWithExponent) {
  const int cases[][4] = {{2, 1, 1, 0}, {2, 2, 2, 1}, {2, 5, 8, 3}, {2, -3, 1, 0}, {3, 10, 27, 3}};
  for (const auto& c : cases) {
    // No case expects -1, so an output left unwritten fails.
    int32_t next = -1, ex = -1;
    next_power2(c[0], c[1], next, ex);
    EXPECT_EQ(next, c[2]) << c[1];
    EXPECT_EQ(ex, c[3]) << c[1];
  }
  int32_t next = -1, ex = -1;
  next_power2dp(2, 1.5, next, ex);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(ex, 1);
  next_power2dp(2, 1.0, next, ex);
  EXPECT_EQ(next, 1);
  EXPECT_EQ(ex, 0);
  next_power2dp(2, 4.0, next, ex);
  EXPECT_EQ(next, 4);
  EXPECT_EQ(ex, 2);
}

TEST_F(UtilitiesTest, SelfTestLines) {
  test_next_power();
  std::string want;
  for (int v : {1, 1, 2, 8, 8, 16, 1, 10, 10, 10, 100})
    want += "TEST_next_power: " + std::to_string(v) + " == " + std::to_string(v) + ", OK\n";
  EXPECT_EQ(out.str(), want);
}

TEST_F(UtilitiesTest, LoggerWritesOnlyLevelZero) {
  // True goes with silence: the default level prints nothing, while level 0 gives false and
  // prints.
  EXPECT_TRUE(check_logger());
  EXPECT_FALSE(check_logger(0));
  logger("hidden");
  EXPECT_EQ(out.str(), "");
  logger("shown", 0);
  EXPECT_EQ(out.str(), " shown\n");
}

TEST_F(UtilitiesTest, TrKeeps256Characters) {
  // 300 characters, so the 44 b's must go.
  const std::string t = std::string(256, 'a') + std::string(44, 'b');
  EXPECT_EQ(tr(t), std::string(256, 'a'));
  EXPECT_EQ(tr("ab"), padded("ab", 256));
}

}  // namespace quendar::test
