// The single Nosé thermostat with a volume variable: the exact exponential update
// and its series, the first-order rate updates, and the coupled step on the box.
#include "dynamics/nose_volume.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dynamics/thermostat.hpp"
#include "ewald/defper.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"
#include "input/parameter_file.hpp"

namespace quendar::test {
namespace {

// x(t) of x' = b x + c dx, in long double as the reference.
double exact(double x, double dx, double c, double b, double t) {
  const long double bt = static_cast<long double>(b) * t;
  return static_cast<double>(std::exp(bt) * x + c * dx * std::expm1(bt) / b);
}

TEST(Psidt, SeriesAndExponentialForms) {
  // b = 0: x + coef dt dx exactly.
  double x[3] = {1.0, -2.0, 0.5};
  const double dx[3] = {0.25, 4.0, -1.0};
  psidt(1, 1, x, dx, 3.0, 0.0, 0.5);
  EXPECT_EQ(x[0], 1.0 + 3.0 * 0.5 * 0.25);
  EXPECT_EQ(x[1], -2.0 + 3.0 * 0.5 * 4.0);
  EXPECT_EQ(x[2], 0.5 - 3.0 * 0.5);
  // On both sides of |b dt| = 1e-6 (and far above it) the result matches the exact
  // solution to a few units of rounding (2e-15 relative; the series is exact to
  // beta^4 ~ 1e-24 there).
  for (double beta : {9.9e-7, 1.0e-6, 1.01e-6, -1.01e-6, 0.3, -2.0}) {
    const double dt = 2.0, b = beta / dt;
    double y[3] = {1.0, -2.0, 0.5};
    psidt(1, 1, y, dx, -0.7, b, dt);
    for (int c = 0; c < 3; ++c) {
      const double e = exact((c == 0 ? 1.0 : c == 1 ? -2.0 : 0.5), dx[c], -0.7, b, dt);
      EXPECT_NEAR(y[c], e, 2e-15 * std::max(1.0, std::abs(e))) << beta;
    }
  }
}

// The integral form (x + dx/b)(e^beta - 1) - dx dt on both sides of |b dt| = 1e-6
// against its long-double value: the exponential form loses ~1e-10 relative to the
// cancellation of its two terms there, the series keeps ~1e-12 (its first omitted
// term); bound 1e-9 relative.
TEST(Psigdt, BothFormsMatchTheIntegral) {
  const double dt = 2.0, dx[3] = {0.25, 4.0, -1.0}, x0[3] = {1.0, -2.0, 0.5};
  for (double beta : {0.5e-6, 0.99e-6, 1.01e-6, -1.01e-6, 0.2}) {
    const double b = beta / dt;
    double y[3] = {x0[0], x0[1], x0[2]};
    psigdt(1, 1, y, dx, b, dt);
    for (int c = 0; c < 3; ++c) {
      const long double bl = static_cast<long double>(b);
      const long double e = (x0[c] + dx[c] / bl) * std::expm1(bl * dt) - dx[c] * static_cast<long double>(dt);
      EXPECT_NEAR(y[c], static_cast<double>(e), 1e-9 * std::abs(static_cast<double>(e))) << beta;
    }
  }
}

struct Nsp : ::testing::Test {
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t{p};
  std::vector<double> x, pt, g;
  double& target() { return static_cast<MacroOptions&>(p).p; }
  void SetUp() override {
    p.pi2 = 2.0 * M_PI;
    p.cwork1 = "NSP";
    set_work_types(p);
    p.dt = 1.0;
    p.diter = 1.0;
    p.mordre = p.mordre2 = 1;
    p.cggmt = 100.0;
    p.cpress = 500.0;
    p.nhoover = 1, p.mnos = 1, p.nyos = 3;
    const int32_t n = 4;
    p.ntot_part = p.natc = p.nato = n;
    p.ndfc = 3 * n - 3;
    p.dlx = p.dly = p.dlz = 10.0;
    p.vbox = 1000.0;
    p.cmatom.allocate(Range(n));
    p.dmatom.allocate(Range(n));
    p.xi.allocate(Range(3 * n));
    for (int32_t i = 1; i <= n; ++i) p.cmatom(i) = 16.0, p.dmatom(i) = 1.0 / 16.0;
    x = {1.0, 2.0, 3.0, -1.0, 0.5, 2.0, 4.0, -3.0, 1.0, 0.0, 0.0, -2.0};
    for (int32_t c = 1; c <= 3 * n; ++c) p.xi(c) = x[static_cast<size_t>(c - 1)];
    pt = {0.01, -0.02, 0.03, 0.0, 0.01, -0.01, 0.02, 0.0, 0.0, -0.03, 0.01, -0.02};
    g = {1.0, -2.0, 0.5, 0.0, 1.0, 1.0, -1.0, 0.0, 2.0, 0.0, 1.0, -3.5};
    for (int32_t k = 1; k <= 81; ++k) p.ssymp(k) = ((k - 1) / 3) % 3 - 1.0, p.dsymp(k) = 10.0 * p.ssymp(k);
    target() = constants::internal_per_atm;  // 1 atm
    p.copres = constants::atm_per_internal;
    par_therm(ParThermView(Themes(p)), false, 300.0);
  }
};

TEST_F(Nsp, ConstantsOfTheEnsemble) {
  // tau = 100 fs, cpress = 500 fs: qt(1) = (2 pi/100)^2, qv = (2 pi/500)^2,
  // qt(2) = (N_f + 3)/2 qv/qt(1) = 6 (1/25) = 0.24, xv = 0.
  EXPECT_NEAR(p.qt(1), std::pow(2.0 * M_PI / 100.0, 2), 1e-18);
  EXPECT_NEAR(p.qv, std::pow(2.0 * M_PI / 500.0, 2), 1e-18);
  EXPECT_NEAR(p.qt(2), 0.24, 1e-15);
  EXPECT_EQ(p.xv, 0.0);
  EXPECT_EQ(p.sigxv, 0.0);
}

TEST_F(Nsp, RatesFromKineticEnergyAndPressure) {
  // Zero momenta: xt(1) moves by -dt qt(1); the volume rate by dt qv (-W - 3pV)/(N_f kT).
  std::vector<double> zero(12, 0.0);
  p.pstres(1, 1) = -5.0;
  nspt(t.mopt, t.st, t.en, t.chk, t.ds, zero.data(), 0.5);
  EXPECT_NEAR(p.xt(1), -0.5 * p.qt(1), 1e-18);
  EXPECT_NEAR(p.xv, 0.5 * p.qv * (5.0 - 3.0 * target() * 1000.0) / (p.ndfc * p.ert), 1e-18);
  EXPECT_NEAR(p.press, 5.0 * p.copres / 3000.0, 1e-12);
}

TEST_F(Nsp, HalfStepWithoutDriftTouchesOnlyRatesAndMomenta) {
  p.xt(1) = 0.01;
  const std::vector<double> x0 = x;
  double d = 0.0;
  nspdim(t.eopt, t.st, t.ls, t.ew, t.ds, false, 1, p.ntot_part, x.data(), pt.data(), g.data(), 1.0, d);
  EXPECT_EQ(x, x0);
  EXPECT_EQ(p.vbox, 1000.0);
  EXPECT_EQ(d, 0.0);
  EXPECT_NEAR(p.xv, p.qt(2) * 1e-4, 1e-20);
  EXPECT_NEAR(p.sigxv, 0.005, 1e-18);
  // Momentum 1x: exact solution of p' = -zeta p + 4.186e-4 F over half a step.
  const double e = std::exp(-0.01 * 0.5);
  EXPECT_NEAR(pt[0], e * 0.01 - 4.186e-4 * 1.0 * (e - 1.0) / -0.01, 1e-17);
}

TEST_F(Nsp, DriftScalesPositionsBoxImagesAndEwaldVectors) {
  p.xv = 1e-4;
  p.xt(1) = 0.002;
  // Plain Ewald tables of the 10 A box as its set-up makes them.
  p.cbox = true;
  p.cpme = false;
  p.rlimg2 = 4.0;
  p.epsdir = 1e-4;
  p.qq.allocate(Range(std::max(p.nato, 1)));
  p.qq.fill(0.0);
  defper(6, t.eopt, t.run, t.st, t.ew, false);
  ASSERT_GT(p.nveck, 0);
  double d = 0.0;
  const double x0 = x[0], p0 = pt[0];
  nspdim(t.eopt, t.st, t.ls, t.ew, t.ds, true, 1, p.ntot_part, x.data(), pt.data(), g.data(), 2.0, d);
  const double xv = 1e-4 + 0.24 * 0.002 * 0.002 * 2.0;
  EXPECT_NEAR(p.xv, xv, 1e-18);
  const double vol = 1000.0 * std::exp(3.0 * xv * 2.0), l = std::cbrt(vol);
  EXPECT_NEAR(p.vbox, vol, 1e-10);
  EXPECT_NEAR(p.dlx, l, 1e-13);
  EXPECT_EQ(p.dly, p.dlx);
  EXPECT_EQ(p.dlz, p.dlx);
  EXPECT_NEAR(p.dsymp(1), -l, 1e-13);
  EXPECT_NEAR(p.xt(1), 0.002 * std::exp(-3.0 * 4 * xv * 2.0), 1e-18);
  // The reciprocal vectors and weights are those a set-up of the new box chooses.
  {
    StructureState box = t.st;
    EwaldState fresh;
    defper(6, t.eopt, t.run, box, fresh, false);
    EXPECT_EQ(p.dveck, fresh.dveck);
    EXPECT_EQ(p.gfexp, fresh.gfexp);
    EXPECT_EQ(p.nveck, fresh.nveck);
  }
  // Position 1x: x' = xv x + v over the step, v from the half-kicked momentum.
  const double e = std::exp(-0.002), pk = e * p0 - 4.186e-4 * 1.0 * (e - 1.0) / -0.002;
  const double ex = std::exp(xv * 2.0);
  EXPECT_NEAR(x[0], ex * x0 + (pk / 16.0) * (ex - 1.0) / xv, 1e-14);
  // The largest squared displacement covers that of particle 1.
  EXPECT_GE(d, (x[0] - x0) * (x[0] - x0) + (x[1] - 2.0) * (x[1] - 2.0) + (x[2] - 3.0) * (x[2] - 3.0));
}

}  // namespace
}  // namespace quendar::test
