// The refined reciprocal square root of the pair kernels.
#include "base/rsqrt.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace quendar;

TEST(Rsqrt, ReciprocalSquareRoot) {
  // One Newton step from a single-precision start (~1e-7) leaves ~1e-14 relative.
  for (double s = 0.1; s <= 100.0; s *= 1.37) EXPECT_NEAR(frsqrt(s) * std::sqrt(s), 1.0, 1e-13) << s;
}
