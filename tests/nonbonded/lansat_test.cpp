#include "nonbonded/lansat.hpp"

#include <gtest/gtest.h>

#include <cmath>

using quendar::lansat;

TEST(Lansat, WorkedValues) {
  double f, g;
  lansat(2.0, 0.0, f, g);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(g, 1.0);
  lansat(2.0, 1.0, f, g);  // y = 1.5
  EXPECT_NEAR(f, 0.876249, 5e-7);
  EXPECT_NEAR(g, 0.671641, 5e-7);
  lansat(2.0, 10.0, f, g);  // y = 15
  EXPECT_NEAR(f, 1.866667, 5e-7);
  EXPECT_NEAR(g, 0.013333, 5e-7);
  lansat(2.0, -1.0, f, g);
  EXPECT_NEAR(f, -0.876249, 5e-7);
  EXPECT_NEAR(g, 0.671641, 5e-7);
}

TEST(Lansat, BranchesAndLimits) {
  double f1, g1, f2, g2;
  const double thr = static_cast<double>(1e-5f);
  lansat(3.0, thr, f1, g1);    // series
  lansat(3.0, 1e-5, f2, g2);   // above the single-precision threshold: closed form
  // The closed form cancels coth y against 1/y at y = 1e-5: f/x keeps ~eps/y^2 = 1e-6
  // relative and g ~1e-6 absolute; the two branches agree within that.
  EXPECT_NEAR(f1 / thr, f2 / 1e-5, 1e-5);
  EXPECT_NEAR(g1, g2, 1e-5);
  lansat(0.0, 0.5, f1, g1);  // zero ceiling: no reinforcement
  EXPECT_EQ(f1, 0.0);
  EXPECT_EQ(g1, 0.0);
  lansat(0.0, 1e-6, f1, g1);
  EXPECT_NEAR(f1, 1e-6, 1e-15);
  lansat(1.0, 50.0, f1, g1);  // y = 150: f = a(1 - 1/y), g = 3/y^2
  EXPECT_NEAR(f1, 1.0 - 1.0 / 150.0, 1e-15);
  EXPECT_NEAR(g1, 3.0 / (150.0 * 150.0), 1e-15);
  lansat(1.0, std::nan(""), f1, g1);
  EXPECT_TRUE(std::isnan(f1));
  // g is the derivative of f (central difference, h = 1e-6: error ~1e-11).
  for (double x : {0.1, 0.7, 2.0, 5.0}) {
    double fp, fm, dummy, g;
    lansat(2.5, x + 1e-6, fp, dummy);
    lansat(2.5, x - 1e-6, fm, dummy);
    lansat(2.5, x, f1, g);
    EXPECT_NEAR((fp - fm) / 2e-6, g, 1e-8);
  }
}
