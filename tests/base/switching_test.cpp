#include "base/switching.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "state/constants.hpp"

using namespace quendar;

TEST(Switch, EndsAndMiddle) {
  const double drm = 0.5;  // interval 2..4
  double p, g;
  switch_(2.0, 2.0, drm, p, g);
  EXPECT_EQ(p, 1.0);
  EXPECT_EQ(g, 0.0);
  switch_(4.0, 2.0, drm, p, g);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(g, 0.0);
  switch_(3.0, 2.0, drm, p, g);
  EXPECT_DOUBLE_EQ(p, 0.5);
  EXPECT_DOUBLE_EQ(g, -1.875 * drm);
  // Not clamped outside the interval.
  EXPECT_DOUBLE_EQ(smooth5(2.0), -31.0);
  EXPECT_DOUBLE_EQ(smooth5(-1.0), 32.0);
}

TEST(Switch, VariantsAgreeWithTheSwitch) {
  const double rmin = 1.3, drm = 1.0 / 0.7, rmax = rmin + 1.0 / drm;
  for (int k = 0; k <= 20; ++k) {
    const double r = rmin + k * 0.035;
    double p, g, pp, gp, pd, gd, ps, gs;
    switch_(r, rmin, drm, p, g);
    switchp(r, rmax, drm, pp, gp);
    EXPECT_NEAR(pp, p, 1e-14) << r;
    EXPECT_NEAR(gp, g, 1e-13) << r;
    switchd(r, rmin, drm, pd, gd);
    EXPECT_NEAR(pd, p - 1.0, 1e-15);
    EXPECT_EQ(gd, g);
    swpsn(r, rmin, drm, ps);
    EXPECT_EQ(ps, p);
    swpsg(r, rmin, drm, gs);
    EXPECT_EQ(gs, g);
    double m = 1.0;
    switchm(r, rmin, drm, m);
    EXPECT_EQ(m, p);
    // The derivative is the derivative of the value (central difference, h = 1e-6:
    // truncation error ~h^2·S''' ~ 1e-10).
    double p1, p2, dummy;
    switch_(r + 1e-6, rmin, drm, p1, dummy);
    switch_(r - 1e-6, rmin, drm, p2, dummy);
    EXPECT_NEAR((p1 - p2) / 2e-6, g, 1e-8);
  }
  double p, g;
  swpsm(0.0, 3.0, p);
  EXPECT_EQ(p, 1.0);
  switchs(0.0, 3.0, p, g);
  EXPECT_EQ(p, 1.0);
  EXPECT_EQ(g, 0.0);
}

TEST(Swangle, EndsAndBranchContinuity) {
  double e = 2.5, g = 0.7;
  swangle(3.0, std::sin(3.0), e, g);
  EXPECT_DOUBLE_EQ(e, 2.5);
  EXPECT_DOUBLE_EQ(g, 0.7 / std::sin(3.0));
  for (double om : {constants::pi, -constants::pi}) {
    e = 2.5;
    g = 0.7;
    swangle(om, std::sin(om), e, g);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(g, 0.0);
  }
  // Either side of the threshold |pi - omeg| = 1e-5 (single precision) each branch
  // matches the exact switched derivative [e0·S'(t)·dpo + g0·S(t)]/sin(omeg).
  // The general branch evaluates S near t = 1 as a sum of O(1) terms, so S and S'
  // carry an absolute error of a few 1e-16; divided by sin ~ 1e-5 and multiplied by
  // dpo ~ 7 this is ~1e-9 absolute in gradt. Hence 1e-14 absolute on the energy
  // (|e0| = 2.5) and 1e-7 relative on gradt.
  const double thr = static_cast<double>(1e-5f);
  for (double sgn : {1.0, -1.0})
    for (double f : {1.0001, 0.9999, 0.5}) {
      const double d = thr * f;
      const double om = sgn * (constants::pi - d);
      const double dpo = sgn / (constants::pi - 3.0);
      // S and S' at t = 1 - y in forms that do not cancel near t = 1.
      const double y = d / (constants::pi - 3.0);
      const double s = y * y * y * (10.0 - 15.0 * y + 6.0 * y * y);
      const double ds = -30.0 * y * y * (1.0 - y) * (1.0 - y);
      const double exact_e = 2.5 * s;
      const double exact_g = (2.5 * ds * dpo + 0.7 * s) / (sgn * std::sin(d));
      double e1 = 2.5, g1 = 0.7;
      swangle(om, std::sin(om), e1, g1);
      EXPECT_NEAR(e1, exact_e, 1e-14) << f;
      EXPECT_NEAR(g1, exact_g, 1e-7 * std::fabs(exact_g)) << f;
    }
}

TEST(OddPolynomials, RootsAndDerivatives) {
  EXPECT_DOUBLE_EQ(qt5(1.0), 0.0);
  EXPECT_NEAR(qt5(-1.0), 0.0, 1e-15);
  EXPECT_NEAR(gqt5(1.0), -8.0 / 3.0, 1e-15);
  EXPECT_EQ(qt3(1.0), 0.0);
  for (double x = -2.0; x <= 2.0; x += 0.25) {
    const double h = 1e-6;  // central difference, error ~h^2
    EXPECT_NEAR((gqt5(x + h) - gqt5(x - h)) / (2 * h), dqt5(x), 1e-6);
    EXPECT_NEAR((qt5(x + h) - qt5(x - h)) / (2 * h), gqt5(x), 1e-6);
    EXPECT_NEAR((qt3(x + h) - qt3(x - h)) / (2 * h), gqt3(x), 1e-6);
    EXPECT_NEAR((gqt3(x + h) - gqt3(x - h)) / (2 * h), dqt3(x), 1e-6);
  }
}
