// Langevin kicks and pseudo-particle friction: the stationary momentum variance
// m kT of the Ornstein-Uhlenbeck update, independence of the thread count, fresh
// noise for a new run segment, and the pair forces of the friction.
#include "dynamics/stochastic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/parallel.hpp"
#include "dynamics/random_streams.hpp"
#include "dynamics/thermostat.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"
#include "input/parameter_file.hpp"

namespace quendar::test {
namespace {

struct Stochastic : ::testing::Test {
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t{p};
  int32_t saved_threads = 1;
  void SetUp() override {
    saved_threads = parallel.nthreads;
    p.pi2 = 2.0 * M_PI;
    p.cwork1 = "lan";
    set_work_types(p);
    p.dt = 1.0;
    p.diter = 1.0;
    p.mordre = 1;
    p.mordre2 = 1;
    p.cggmt = 100.0;
    p.nhoover = 1;
    p.mnos = 1;
    p.nyos = 3;
  }
  void TearDown() override { parallel.nthreads = saved_threads; }
  // n particles of masses 1..16 amu in processing order n..1.
  void particles(int32_t n) {
    p.ntot_part = p.natc = n;
    p.nato = n;
    p.ndfc = 3 * n;
    p.cmatom.allocate(Range(n));
    p.dmatom.allocate(Range(n));
    p.natvdw.allocate(Range(n + 1));
    for (int32_t i = 1; i <= n; ++i) {
      p.cmatom(i) = 1.0 + (i - 1) % 16;
      p.dmatom(i) = 1.0 / p.cmatom(i);
      p.natvdw(i) = n + 1 - i;
    }
    p.natvdw(n + 1) = n + 1;
  }
};

// The exact Ornstein-Uhlenbeck update keeps p^2 at m kT (amu Å/fs)^2 per component
// whatever the damping: from rest, after 300 steps (at least 15 relaxation times),
// 2000 steps of 120 particles. The slowest particles (x = 0.1) decorrelate in ~5
// steps: ~5e4 independent samples per mass class of 1/16 of them, a relative
// standard error of sqrt(2/5e4)/... ~ 2.5 % per class and 0.6 % overall; bounds of
// 8 % per class and 2 % overall (above 3 standard errors).
TEST_F(Stochastic, LangevinMomentumVarianceIsMassTimesKT) {
  const int32_t n = 120;
  particles(n);
  p.cggmt_lan = 1.6;  // x = h gamma / m from 0.1 (16 amu) to 1.6 (1 amu)
  const double temp = 300.0;
  par_therm(ParThermView(Themes(p)), false, temp);
  std::vector<double> pt(3 * n, 0.0);
  const double kt = constants::boltzmann * temp * constants::kinetic;
  std::vector<double> sum(16, 0.0);
  std::vector<long> count(16, 0);
  for (int32_t step = 1; step <= 2300; ++step) {
    langevin_npt(p, p, step, 1, n, pt.data());
    if (step <= 300) continue;
    for (int32_t i = 1; i <= n; ++i)
      for (int c = 0; c < 3; ++c) {
        const double q = pt[3 * (i - 1) + c];
        sum[(i - 1) % 16] += q * q / (p.cmatom(i) * kt);
        ++count[(i - 1) % 16];
      }
  }
  double all = 0.0;
  long nall = 0;
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(sum[k] / count[k], 1.0, 0.08) << "mass " << k + 1;
    all += sum[k];
    nall += count[k];
  }
  EXPECT_NEAR(all / nall, 1.0, 0.02);
}

// Bit-identical momenta at 1, 3 and 8 threads, and between two runs.
TEST_F(Stochastic, LangevinDoesNotDependOnTheThreadCount) {
  const int32_t n = 3000;  // enough for a team
  particles(n);
  p.cggmt_lan = 0.5;
  par_therm(ParThermView(Themes(p)), false, 300.0);
  auto run = [&](int32_t threads) {
    parallel.nthreads = threads;
    ThermostatWork ns;
    std::vector<double> pt(3 * n);
    for (int32_t c = 0; c < 3 * n; ++c) pt[c] = 0.01 * std::sin(0.37 * c);
    for (int32_t step = 5; step <= 7; ++step) langevin_npt(p, ns, step, 1, n, pt.data());
    return pt;
  };
  const std::vector<double> one = run(1);
  for (int32_t t : {3, 8, 1}) {
    const std::vector<double> other = run(t);
    for (int32_t c = 0; c < 3 * n; ++c) ASSERT_EQ(one[c], other[c]) << t << " threads, component " << c;
  }
}

// A segment that starts at another step (a continued run) draws other deviates;
// a segment starting at the same step repeats them. No damping and no kick (c1 = 1,
// c2 = 0) leaves the momenta as they are but still draws three deviates per
// particle; an empty range draws nothing.
TEST_F(Stochastic, NoiseOfASegmentAndTheEmptyCases) {
  const int32_t n = 4;
  particles(n);
  p.cggmt_lan = 0.5;
  par_therm(ParThermView(Themes(p)), false, 300.0);
  auto first_kick = [&](int32_t step) {
    ThermostatWork ns;
    std::vector<double> pt(3 * n, 0.0);
    langevin_npt(p, ns, step, 1, n, pt.data());
    return pt;
  };
  EXPECT_EQ(first_kick(1), first_kick(1));
  EXPECT_NE(first_kick(1)[0], first_kick(101)[0]);

  for (int32_t i = 1; i <= n; ++i) p.alpha_langevin(1, i) = 1.0, p.alpha_langevin(2, i) = 0.0;
  ThermostatWork ns;
  seed_noise(ns, 1);
  std::vector<double> pt(3 * n);
  for (int32_t c = 0; c < 3 * n; ++c) pt[c] = 0.1 * c;
  const std::vector<double> before = pt;
  langevin_npt(p, ns, 1, 3, 2, pt.data());  // empty range
  langevin_npt(p, ns, 1, 1, 1, pt.data());  // position 1: particle natvdw(1) = 4, block 0
  EXPECT_EQ(pt, before);
  ThermostatWork ref;
  seed_noise(ref, 1);
  for (int k = 0; k < 3; ++k) random_normal(ref.noise[0]);
  EXPECT_EQ(random_normal(ns.noise[0]), random_normal(ref.noise[0]));
}

struct Friction : Stochastic {
  // Two pseudo-particles after one atom; pseudo-particle 2 lists 3 at distance r
  // along x (central image, offset 39).
  void pair(double r, double p2x, double p3x) {
    p.nato = 1;
    p.natc = p.ntot_part = 3;
    p.cmatom.allocate(Range(3));
    p.dmatom.allocate(Range(3));
    p.natvdw.allocate(Range(4));
    for (int32_t i = 1; i <= 4; ++i) p.natvdw(i) = i;
    for (int32_t i = 1; i <= 3; ++i) p.cmatom(i) = 18.0, p.dmatom(i) = 1.0 / 18.0;
    x = {0.0, 0.0, 0.0, 1.0, 2.0, 3.0, 1.0 + r, 2.0, 3.0};
    pt = {0.0, 0.0, 0.0, p2x, 0.0, 0.0, p3x, 0.0, 0.0};
    p.nlimitv_pp.allocate(Range(5), Range(3));
    p.nlimitv_pp_index.allocate(Range(3));
    p.nbvdw_pp.allocate(Range(2));
    p.nlimitv_pp.fill(0);
    p.nlimitv_pp_index.fill(1);
    p.nlimitv_pp(3, 2) = 1;
    p.nbvdw_pp(1) = 3;
    p.nbvdw_pp(2) = 39;
    p.dsymp.fill(0.0);
    p.friction_amplitude = 2.0;
    p.friction_gamma_pp = -0.5;
  }
  std::vector<double> x, pt;
};

// Equal momenta at 1 Å: only the random part f = w amplitude g, w = 1 - 1/3.5, in
// opposite directions along the line of centres; the atom is not touched.
TEST_F(Friction, EqualMomentaReceiveOnlyTheRandomForce) {
  pair(1.0, 0.3, 0.3);
  ThermostatWork ns;
  const double c = -4.186e-4 * 2.0;
  friction(t.st, t.ls, t.ds, ns, 1, x.data(), pt.data(), c);
  ThermostatWork ref;
  seed_noise(ref, 1);
  const double g = random_normal(ref.noise[0]);  // particle position 2 is block 0
  const double f = (1.0 - 1.0 / 3.5) * 2.0 * g;
  // u points from 3 to 2, i.e. along -x; rounding of a few products.
  EXPECT_NEAR(pt[3], 0.3 - c * (-f), 1e-15);
  EXPECT_NEAR(pt[6], 0.3 - c * f, 1e-15);
  EXPECT_EQ(pt[0], 0.0);
  for (int k : {4, 5, 7, 8}) EXPECT_EQ(pt[k], 0.0);
}

// Approaching particles are slowed by the dissipative part (gamma < 0 opposes the
// relative velocity) and the pair momentum is kept; at 3.5 Å nothing acts, but the
// deviate is still drawn.
TEST_F(Friction, DissipationOpposesTheRelativeMotionAndKeepsTheMomentum) {
  pair(1.0, 0.0, -0.9);  // 3 moves towards 2
  p.friction_amplitude = 0.0;
  ThermostatWork ns;
  friction(t.st, t.ls, t.ds, ns, 1, x.data(), pt.data(), -4.186e-4 * 2.0);
  EXPECT_GT(pt[6], -0.9);
  EXPECT_LT(pt[3], 0.0);
  EXPECT_NEAR(pt[3] + pt[6], -0.9, 1e-15);

  pair(3.5, 0.0, -0.9);
  ThermostatWork far;
  friction(t.st, t.ls, t.ds, far, 1, x.data(), pt.data(), -4.186e-4 * 2.0);
  EXPECT_EQ(pt[3], 0.0);
  EXPECT_EQ(pt[6], -0.9);
  ThermostatWork ref;
  seed_noise(ref, 1);
  random_normal(ref.noise[0]);
  EXPECT_EQ(random_normal(far.noise[0]), random_normal(ref.noise[0]));
}

}  // namespace
}  // namespace quendar::test
