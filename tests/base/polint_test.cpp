// Neville's interpolation and extrapolation.
#include "base/polint.hpp"

#include <cmath>
#include <vector>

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

// A cubic through more points than the correction columns keep on the stack, and
// through exactly as many: both the stack and the heap columns reproduce it between
// the points (equally spaced points amplify rounding there by less than 1e3; the
// tolerance leaves room for that).
TEST(Polint, ManyPointsUseTheirOwnColumns) {
  for (const int32_t n : {16, 17, 20}) {
    std::vector<double> xa(static_cast<size_t>(n)), ya(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      xa[static_cast<size_t>(i)] = i;
      ya[static_cast<size_t>(i)] = static_cast<double>(i) * i * i - 2.0 * i;
    }
    double y = 0.0, dy = 0.0;
    const double x = 0.5 * (n - 1) + 0.25;
    polint(n, xa.data(), ya.data(), x, y, dy);
    EXPECT_NEAR(y, x * x * x - 2.0 * x, 1e-9 * std::abs(x * x * x)) << n;
  }
}

// Runs that share their abscissae, as the dipole predictor extrapolates them: each value
// is polint's to the bit, in the blocks of lanes and in the runs left after them, for a
// single point, a few, and more points than the columns keep on the stack.
TEST(Polint, RunsGivePolintsValues) {
  for (const int32_t n : {1, 3, 5, 18}) {
    std::vector<double> xa(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) xa[static_cast<size_t>(i)] = 0.25 * i;
    const int64_t count = 2 * polint_lanes + 5;
    std::vector<std::vector<double>> ord(static_cast<size_t>(count));
    std::vector<const double*> ya;
    for (int64_t r = 0; r < count; ++r) {
      for (int32_t i = 0; i < n; ++i) ord[static_cast<size_t>(r)].push_back(std::sin(0.7 * r + 0.3 * i) + 0.1 * r);
      ya.push_back(ord[static_cast<size_t>(r)].data());
    }
    const double x = 0.25 * n;  // one step past the last point, as the predictor asks
    std::vector<double> y(static_cast<size_t>(count), -1.0);
    polint_runs(n, xa.data(), x, count, ya.data(), y.data());
    for (int64_t r = 0; r < count; ++r) {
      double want = 0.0, dy = 0.0;
      polint(n, xa.data(), ya[static_cast<size_t>(r)], x, want, dy);
      EXPECT_EQ(y[static_cast<size_t>(r)], want) << "n " << n << " run " << r;
    }
  }
}
