// Neville's interpolation and extrapolation.
#include "base/polint.hpp"

#include <gtest/gtest.h>

using namespace quendar;

TEST(Polint, LinesMidpointsAndSinglePoints) {
  const double xa[4] = {0.0, 1.0, 2.0, 3.0};
  const double line[4] = {1.0, 3.0, 5.0, 7.0};
  double y = 0.0, dy = 9.0;
  polint(1, xa, line, 5.0, y, dy);
  EXPECT_EQ(y, 1.0);
  EXPECT_EQ(dy, 9.0);
  polint(4, xa, line, 4.0, y, dy);
  EXPECT_NEAR(y, 9.0, 1e-13);
  EXPECT_NEAR(dy, 0.0, 1e-13);
  const double cube[4] = {0.0, 1.0, 8.0, 27.0};  // x^3 through four points: exact
  polint(4, xa, cube, 4.0, y, dy);
  EXPECT_NEAR(y, 64.0, 1e-12);
  polint(4, xa, cube, 1.5, y, dy);
  EXPECT_NEAR(y, 3.375, 1e-13);
  polint(4, xa, cube, 2.0, y, dy);
  EXPECT_NEAR(y, 8.0, 1e-13);
}
