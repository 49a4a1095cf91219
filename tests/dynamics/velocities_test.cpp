// Initial momenta at an exact temperature, removal of the overall translation and
// rotation, the momentum monitor and the scaling rules.
#include "dynamics/velocities.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "base/parallel.hpp"
#include "dynamics/random_streams.hpp"
#include "state/partage.hpp"
#include "input/parameter_file.hpp"

namespace quendar::test {
namespace {

constexpr double kinetic = 4.186e-4, kb = 0.001986266113817692;

// A cloud of 8 x 4 particles: every point with its seven mirror images through the
// coordinate planes, so that the centre of mass is the origin and the coordinate
// axes are principal axes; trot holds the principal moments.
struct Cloud : ::testing::Test {
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t{p};
  int n = 32;
  std::vector<double> x, pt;
  void SetUp() override { build(4); }
  // nbase points (the first four fixed, the others spread by a simple recurrence),
  // each with its seven mirror images.
  void build(int nbase) {
    n = 8 * nbase;
    *rec = Partage{};
    x.clear();
    p.nato = p.natc = p.ntot_part = n;
    p.ntot_partc = 3 * n;
    p.cmatom.allocate(Range(n));
    p.dmatom.allocate(Range(n));
    std::vector<std::array<double, 3>> base = {{1.0, 0.5, 0.2}, {0.3, 1.7, 0.9}, {2.1, 0.4, 1.3}, {0.6, 0.8, 2.4}};
    for (int o = 4; o < nbase; ++o) base.push_back({0.2 + 0.37 * (o % 7), 0.3 + 0.29 * (o % 5), 0.1 + 0.23 * (o % 11)});
    const double mass[4] = {1.008, 12.011, 15.999, 14.007};
    for (int o = 0; o < nbase; ++o)
      for (int s = 0; s < 8; ++s) {
        const int i = 8 * o + s;
        x.push_back((s & 1 ? -1 : 1) * base[o][0]);
        x.push_back((s & 2 ? -1 : 1) * base[o][1]);
        x.push_back((s & 4 ? -1 : 1) * base[o][2]);
        p.cmatom(i + 1) = mass[o % 4];
        p.dmatom(i + 1) = 1.0 / mass[o % 4];
        p.cmastot += mass[o % 4];
      }
    p.dmastot = 1.0 / p.cmastot;
    for (int a = 1; a <= 3; ++a) p.trot(a) = 0.0;
    for (int i = 0; i < n; ++i) {
      const double* r = &x[3 * i];
      const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
      for (int a = 0; a < 3; ++a) p.trot(a + 1) += p.cmatom(i + 1) * (r2 - r[a] * r[a]);
    }
    p.ndfc = 3 * n - 6;
    pt.assign(3 * n, 0.0);
    wellinit(11.0);
  }
  double temperature() const {
    double s = 0.0;
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) s += pt[3 * i + c] * pt[3 * i + c] / p.cmatom(i + 1);
    return s / (kinetic * p.ndfc * kb);
  }
  void moments(double P[3], double L[3]) const {
    for (int a = 0; a < 3; ++a) P[a] = L[a] = 0.0;
    for (int i = 0; i < n; ++i) {
      const double* r = &x[3 * i];
      const double* v = &pt[3 * i];
      for (int a = 0; a < 3; ++a) P[a] += v[a];
      L[0] += r[1] * v[2] - r[2] * v[1];
      L[1] += r[2] * v[0] - r[0] * v[2];
      L[2] += r[0] * v[1] - r[1] * v[0];
    }
  }
};

TEST_F(Cloud, InitialMomentaAtTheExactTemperature) {
  vinit(p, false, 1, n, p.ndfc, kinetic, p.cmatom.data(), p.dmatom.data(), p.dmastot, 300.0, x.data(), pt.data());
  EXPECT_NEAR(temperature(), 300.0, 1e-10);  // one exact rescale: round-off only
  double ecin = 0.0, tcin = 0.0;
  tempc(p, p.ndfc, kinetic, p.cmatom.data(), pt.data(), ecin, tcin);
  EXPECT_NEAR(tcin, 300.0, 1e-10);
  EXPECT_NEAR(ecin, 0.5 * p.ndfc * kb * 300.0, 1e-12);
  // A single-particle range gets zero momentum and draws nothing.
  pt[0] = 1.0;
  vinit(p, false, 1, 1, 3, kinetic, p.cmatom.data(), p.dmatom.data(), p.dmastot, 300.0, x.data(), pt.data());
  EXPECT_EQ(pt[0], 0.0);
}

// The momenta of a run's start, drawn and then freed of overall motion, are the same
// bits at 1, 2 and 4 threads. 4800 particles put a team on the sums of the rescale
// and of the removal (they run over fixed blocks). Before the rescale, component c
// of particle i is sigma(u_2c+1) u_2c m_i with u the deviates of the calling
// thread's stream in particle order, so pt / (sigma u m) is one constant for every
// component (to 1e-13 relative: one product and one rescale apart). After the
// removal the temperature is the target to round-off (the removal restores the
// kinetic energy) and the translation is below the removal's criterion.
TEST_F(Cloud, InitialMomentaDoNotDependOnTheThreadCount) {
  build(600);
  const Parallel saved = parallel;
  std::vector<std::vector<double>> drawn, freed;
  for (const int32_t threads : {1, 2, 4}) {
    parallel.nthreads = threads;
    wellinit(11.0);  // a fresh run
    std::fill(pt.begin(), pt.end(), 0.0);
    vinit(p, false, 1, n, p.ndfc, kinetic, p.cmatom.data(), p.dmatom.data(), p.dmastot, 300.0, x.data(), pt.data());
    drawn.push_back(pt);
    vdebut(6, t.st, t.grp, t.geo, false, 1, n, p.cmatom.data(), x.data(), pt.data());
    freed.push_back(pt);
    EXPECT_NEAR(temperature(), 300.0, 1e-10) << threads;
    double P[3], L[3];
    moments(P, L);
    for (int a = 0; a < 3; ++a) EXPECT_LT(std::abs(P[a]), 1e-9) << threads;
  }
  parallel = saved;
  for (size_t k = 1; k < drawn.size(); ++k)
    for (int c = 0; c < 3 * n; ++c) {
      ASSERT_EQ(drawn[k][c], drawn[0][c]) << "run " << k << " component " << c;
      ASSERT_EQ(freed[k][c], freed[0][c]) << "run " << k << " component " << c;
    }
  WellStream ws;
  wellinit(11.0, ws);
  double scale = 0.0;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double mag = wellfu01(ws), sgn = wellfu01(ws);
      const double q = (0.5 - sgn >= 0.0 ? 1.0 : -1.0) * mag * p.cmatom(i + 1);
      if (scale == 0.0) scale = drawn[0][0] / q;
      ASSERT_NEAR(drawn[0][3 * i + c] / q, scale, 1e-13 * scale) << "particle " << i + 1 << " component " << c;
    }
}

TEST_F(Cloud, DipoleFormKeepsZeroSitesAtRest) {
  std::vector<double> dip(3 * n, 0.1);
  for (int c = 0; c < 3; ++c) dip[3 * 5 + c] = 0.0;  // particle 6 carries no dipole
  vinit(p, true, 1, n, p.ndfc, kinetic, p.cmatom.data(), p.dmatom.data(), p.dmastot, 1.0, dip.data(), pt.data());
  for (int c = 0; c < 3; ++c) EXPECT_EQ(pt[3 * 5 + c], 0.0);
  EXPECT_NEAR(temperature(), 1.0, 1e-12);
}

TEST_F(Cloud, RemovalOfTranslationAndRotationKeepsTheKineticEnergy) {
  vinit(p, false, 1, n, p.ndfc, kinetic, p.cmatom.data(), p.dmatom.data(), p.dmastot, 300.0, x.data(), pt.data());
  // Give the cloud a net drift and spin on top of the random momenta.
  for (int i = 0; i < n; ++i) {
    const double* r = &x[3 * i];
    const double m = p.cmatom(i + 1);
    pt[3 * i] += m * (0.002 - 0.001 * r[1]);
    pt[3 * i + 1] += m * (0.001 * r[0] + 0.0005 * r[2]);
    pt[3 * i + 2] += m * (-0.0005 * r[1] + 0.001);
  }
  const double t0 = temperature();
  vdebut(6, t.st, t.grp, t.geo, false, 1, n, p.cmatom.data(), x.data(), pt.data());
  double P[3], L[3];
  moments(P, L);
  // Translation below the 1e-20 K criterion; rotation below the 1e-6 K line-search
  // threshold: L^2/(2I) < 1e-6 K * 3 kB 4.186e-4 gives |L| < 1e-4 amu Å²/fs here.
  for (int a = 0; a < 3; ++a) {
    EXPECT_LT(std::abs(P[a]), 1e-9);
    EXPECT_LT(std::abs(L[a]), 1e-4);
  }
  EXPECT_NEAR(temperature(), t0, 1e-10 * t0);
  double rmom = 0.0;
  std::vector<double> g(3 * n);
  mcin(p, p, false, 1, n, x.data(), pt.data(), g.data(), rmom);
  EXPECT_LT(rmom, static_cast<double>(1e-6f));
}

TEST_F(Cloud, MomentumMonitor) {
  const Themes t(p);
  p.cwork1 = "NVT";
  set_work_types(p);
  // Uniform translation v: centre-of-mass energy M v^2 / (2 x 3 kB 4.186e-4) K.
  for (int i = 0; i < n; ++i) pt[3 * i] = p.cmatom(i + 1) * 0.01;
  consg(p.work1, t.st, t.run, t.ds, x.data(), pt.data());
  EXPECT_NEAR(p.kinetic_momentum, p.cmastot * 1e-4 * 200452.7838922593, 1e-8);
  EXPECT_NEAR(p.angular_momentum, 0.0, 1e-12);  // mirror images: no net spin
  p.cbox = true;
  for (int i = 0; i < n; ++i) pt[3 * i + 1] = -x[3 * i] * p.cmatom(i + 1) * 0.01;
  consg(p.work1, t.st, t.run, t.ds, x.data(), pt.data());
  EXPECT_EQ(p.angular_momentum, 0.0);  // periodic: no rotation
  // A linear molecule on the z axis: two second moments are zero, and no 0/0.
  p.cbox = false;
  for (int i = 0; i < n; ++i) x[3 * i] = x[3 * i + 1] = 0.0;
  consg(p.work1, t.st, t.run, t.ds, x.data(), pt.data());
  EXPECT_TRUE(std::isfinite(p.angular_momentum));
  EXPECT_EQ(p.niter_consg, 3);
}

TEST_F(Cloud, ScalingRules) {
  vinit(p, false, 1, n, p.ndfc, kinetic, p.cmatom.data(), p.dmatom.data(), p.dmastot, 300.0, x.data(), pt.data());
  struct Case {
    const char* rule;
    double thau, ckvit, t_after;
  };
  // hard: exact; soft: T -> T + thau (tref - T); quen: (1 - ckvit)^2 T; other: unchanged.
  const Case cases[] = {{"hard      ", 0.0, 0.0, 150.0}, {"soft", 0.5, 0.0, 225.0},
                        {"quen", 0.0, 0.5, 75.0},       {"HARD", 0.0, 0.0, 300.0}};
  for (const Case& c : cases) {
    std::vector<double> q = pt;
    std::swap(q, pt);
    vscale(p, c.ckvit, c.rule, c.thau, kinetic, n, p.ndfc, p.cmatom.data(), pt.data(), 150.0);
    EXPECT_NEAR(temperature(), c.t_after, 1e-9) << c.rule;
    std::swap(q, pt);
  }
  // Zero temperature: no finite factor, the momenta stay zero.
  std::vector<double> zero(3 * n, 0.0);
  vscale(p, 0.0, "hard", 0.0, kinetic, n, p.ndfc, p.cmatom.data(), zero.data(), 300.0);
  for (double v : zero) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace quendar::test
