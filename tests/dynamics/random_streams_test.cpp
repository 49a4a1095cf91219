// WELL44497a streams: the documented words and deviates of seed 1, the period of
// the circular state, an unseeded stream, the zero seed, and the normal deviates.
#include "dynamics/random_streams.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/stop.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

TEST(RandomStreams, SeedOneGivesTheDocumentedWordsAndDeviates) {
  WellStream ws;
  wellinit(1.0, ws);
  EXPECT_EQ(ws.state[0], 31303u);
  EXPECT_EQ(ws.state[1], 526151150u);
  EXPECT_EQ(ws.state[2], 3022421288u);
  // The deviates are exact multiples of 2^-32: equality, not a tolerance.
  const double u[3] = {0.6784637966193259, 0.8483873174991459, 0.8614269227255136};
  for (double expect : u) {
    double x = -1.0;
    wellu01(x, ws);
    EXPECT_EQ(x, expect);
  }
  WellStream w3;
  wellinit(3.0, w3);
  EXPECT_EQ(w3.state[0], 93914u);
}

TEST(RandomStreams, NormalDeviatesOfAFreshStream) {
  wellinit(1.0);
  // Quotients of two deviates: 15 significant digits of the documented values.
  const double z[3] = {0.880950884748372, -0.39087643167867586, -1.7471286471980862};
  for (double expect : z) EXPECT_NEAR(random_normal(), expect, 1e-15 * std::abs(expect));
}

TEST(RandomStreams, StateCyclesThroughAllCases) {
  WellStream ws;
  wellinit(5.0, ws);
  WellStream copy = ws;
  double x = 0.0, y = 0.0;
  for (int k = 0; k < 1391; ++k) {
    wellu01(x, ws);
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
  }
  EXPECT_EQ(ws.state_i, 0);
  EXPECT_EQ(ws.next_case, 1);
  // A copied record is the same stream.
  wellu01(x, copy);
  WellStream again;
  wellinit(5.0, again);
  wellu01(y, again);
  EXPECT_EQ(x, y);
}

TEST(RandomStreams, UnseededStreamLeavesTheOutputAndZeroSeedStops) {
  WellStream ws;
  double x = 0.25;
  wellu01(x, ws);
  EXPECT_EQ(x, 0.25);
  for (double seed : {0.0, -0.0}) {
    std::ostringstream out;
    io::set_listing(&out);
    EXPECT_THROW(wellinit(seed, ws), run_stopped);
    io::set_listing(nullptr);
    EXPECT_NE(out.str().find("wellInit: seed must not be zero. Stop."), std::string::npos);
  }
}

TEST(RandomStreams, NormalDeviatesHaveUnitVariance) {
  wellinit(7.0);
  const int n = 200000;
  double s = 0.0, s2 = 0.0;
  for (int k = 0; k < n; ++k) {
    const double z = random_normal();
    s += z;
    s2 += z * z;
  }
  // Five standard errors: sd(mean) = 1/sqrt(n), sd(var) = sqrt(2/n).
  EXPECT_NEAR(s / n, 0.0, 5.0 / std::sqrt(n));
  EXPECT_NEAR(s2 / n, 1.0, 5.0 * std::sqrt(2.0 / n));
}

}  // namespace
}  // namespace quendar::test
