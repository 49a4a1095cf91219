// The off-diagonal stress of the constraint forces over a kick: the same bits at any
// thread count, and the plain sum to its rounding.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/parallel.hpp"
#include "dynamics/propagate.hpp"

using namespace quendar;

TEST(ConstraintStress, SameBitsAtAnyThreadCountAndThePlainSum) {
  // 5000 atoms put a team on the sums (fixed blocks above 4096 iterations).
  const int64_t n = 5000;
  const double dtc = 0.25;
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(3 * n), pt(3 * n), po(3 * n);
  for (int64_t k = 0; k < 3 * n; ++k) {
    x[k] = 20.0 * u(gen);
    po[k] = u(gen);
    pt[k] = po[k] + 1e-3 * u(gen);
  }
  // The sums in long double, and the sums of the terms' magnitudes.
  long double want[3] = {}, mag[3] = {};
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int64_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      const long double t = static_cast<long double>(x[3 * i + pairs[k][0]]) *
                            (static_cast<long double>(pt[3 * i + pairs[k][1]]) - po[3 * i + pairs[k][1]]) *
                            (-1.0L / dtc);
      want[k] += t;
      mag[k] += std::fabs(t);
    }
  const Parallel saved = parallel;
  std::vector<std::array<double, 3>> got;
  for (const int32_t threads : {1, 2, 3, 8}) {
    parallel.nthreads = threads;
    double s[3];
    constraint_stress(n, x.data(), pt.data(), po.data(), dtc, s);
    got.push_back({s[0], s[1], s[2]});
  }
  parallel = saved;
  for (size_t r = 1; r < got.size(); ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[r][k], got[0][k]) << "run " << r << " sum " << k;
  // A sum of n terms in double is within n ulp of the magnitudes' sum of the exact one,
  // each term within 3 ulp of its own (its difference and two products).
  const double eps = std::numeric_limits<double>::epsilon();
  for (int k = 0; k < 3; ++k)
    EXPECT_LE(std::fabs(got[0][k] - static_cast<double>(want[k])), (n + 3) * eps * static_cast<double>(mag[k])) << k;
}
