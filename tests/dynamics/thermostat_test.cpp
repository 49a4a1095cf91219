// Thermostat constants of a target temperature, the Suzuki-Yoshida weights, and
// the Nosé-Hoover chain half-step: its conserved quantity and its fixed point.
#include "dynamics/thermostat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dynamics/propagate.hpp"
#include "state/partage.hpp"
#include "input/parameter_file.hpp"

namespace quendar::test {
namespace {

struct Thermo : ::testing::Test {
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  void SetUp() override {
    p.pi2 = 2.0 * M_PI;
    p.cwork1 = "NVT";
    set_work_types(p);
    p.dt = 1.0;
    p.diter = 1.0;
    p.cggmt = 1000.0;  // tau = 1000 fs
    p.nhoover = 3;
    p.mnos = 1;
    p.nyos = 3;
    p.ndfc = 30;
  }
};

TEST_F(Thermo, ConstantsAtThreeHundredKelvin) {
  par_therm(ParThermView(Themes(p)), false, 300.0);
  // Products of exact inputs: 15 significant digits.
  EXPECT_NEAR(p.ert, 0.5958798341453075, 1e-15);
  EXPECT_NEAR(p.drt, 1.6781907067459951, 1e-14);
  EXPECT_NEAR(p.qt(2), 15093.81252605062, 1e-9);
  EXPECT_NEAR(p.qt(1), 30 * 15093.81252605062, 1e-8);
  EXPECT_NEAR(p.qtp(1), 135844.31273445557, 1e-8);
  EXPECT_NEAR(p.vt(2), 0.006283185307179586, 1e-17);
  EXPECT_NEAR(p.vt(1), 2.0 * M_PI / (1000.0 * std::sqrt(30.0)), 1e-17);
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(p.vtp(j), p.vt(j));
  EXPECT_EQ(p.dt2, 0.5);
  EXPECT_EQ(p.ednt, 30 * p.ert);
}

TEST_F(Thermo, WeightsFollowOrderAndSubSteps) {
  struct Case {
    const char* ensemble;
    int32_t nyos, mnos, mnos_after;
    double sum;
  };
  const Case cases[] = {{"NVT", 5, 2, 2, 0.5}, {"yos", 3, 8, 5, 0.2}, {"NVT", 3, 8, 8, 0.125}};
  for (const Case& c : cases) {
    p.cwork1 = c.ensemble;
    set_work_types(p);
    p.nyos = c.nyos;
    p.mnos = c.mnos;
    par_therm(ParThermView(Themes(p)), false, 300.0);
    EXPECT_EQ(p.mnos, c.mnos_after);
    double s = 0.0;
    for (int k = 1; k <= c.nyos; ++k) s += p.cyosh(k);
    EXPECT_NEAR(s, c.sum, 1e-15) << c.ensemble << " " << c.nyos << " " << c.mnos;
  }
}

TEST_F(Thermo, RestoredStateKeepsTheChainAndRecomputesTheConstants) {
  p.nhoover = 1;
  par_therm(ParThermView(Themes(p)), false, 300.0);
  EXPECT_EQ(p.qt(2), 0.0);  // one link: only the first mass
  p.xt(1) = 0.3;
  const double q1 = p.qt(1), v1 = p.vt(1);
  par_therm(ParThermView(Themes(p)), true, 600.0);
  EXPECT_EQ(p.qt(1), q1);
  EXPECT_EQ(p.vt(1), v1);
  EXPECT_EQ(p.xt(1), 0.3);
  EXPECT_NEAR(p.ert, 2.0 * 0.5958798341453075, 1e-15);
}

// Free particles between two half-steps: the chain's energy
// K + sum Q v^2/2 + N_f kT xi_1 + kT sum_{j>1} xi_j is conserved up to the
// splitting error of the fifth-order factorisation, which falls as the fourth
// power of the sub-step.
TEST_F(Thermo, ChainConservesItsEnergyWithoutForces) {
  const int n = 10;
  auto drift = [&](int32_t mnos) {
    p.ndfc = 3 * n;
    p.nyos = 5;
    p.mnos = mnos;
    p.nhoover = 4;
    p.cggmt = 50.0;
    par_therm(ParThermView(Themes(p)), false, 300.0);
    std::vector<double> pt(3 * n), dm(n, 1.0 / 16.0);
    for (int c = 0; c < 3 * n; ++c) pt[c] = 0.05 * std::sin(1.0 + c);  // cold: below kT per degree of freedom
    auto energy = [&] {
      double k2 = 0.0;
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) k2 += pt[3 * i + c] * pt[3 * i + c] * dm[i];
      double e = 0.5 * k2 / 4.186e-4;
      for (int j = 1; j <= p.nhoover; ++j) e += 0.5 * p.qt(j) * p.vt(j) * p.vt(j);
      e += p.ndfc * p.ert * p.xt(1);
      for (int j = 2; j <= p.nhoover; ++j) e += p.ert * p.xt(j);
      return e;
    };
    const double e0 = energy(), k0 = std::abs(pt[0]);
    for (int s = 0; s < 200; ++s) nhct(p, p, 1, n, p.ndfc, 3 * n, 4.186e-4, dm.data(), pt.data(), 2.0);
    EXPECT_GT(std::abs(pt[0]), k0);  // the cold particles were heated
    return std::abs(energy() - e0) / std::abs(e0);
  };
  const double d4 = drift(4), d8 = drift(8);
  EXPECT_LT(d4, 1e-6);  // relative error of 200 half-steps of 2 fs against tau = 50 fs
  // Halving the sub-step divides a fourth-order error by 16 (8..32 allows for the
  // higher orders still present).
  EXPECT_GT(d4 / d8, 8.0);
  EXPECT_LT(d4 / d8, 32.0);
}

// The kicks handed to the half-step are made in its pass of the kinetic energy: the
// momenta and the chain are the bits of the kicks made first, one pass each (kicks),
// then the half-step. A table over kick lists: a gradient kick of every particle, one
// of the first particles only (the atoms before extra particles), and a scale with two
// kicks after it. Over 5000 particles (more than one block of the sum, so that a team
// would share it) and over 7 (one block).
TEST_F(Thermo, KicksInTheHalfStepAreTheKicksMadeBefore) {
  struct Case {
    const char* what;
    int32_t n;  // particles
    std::vector<int32_t> reach;  // per kick: particles it reaches, 0 for a scale
  };
  const Case cases[] = {
      {"one gradient kick", 5000, {5000}},
      {"a kick of the first particles", 5000, {4990}},
      {"a scale, then two kicks", 5000, {0, 5000, 4990}},
      {"one block", 7, {0, 7, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t nv = 3 * static_cast<int64_t>(c.n);
    std::vector<double> pt(static_cast<size_t>(nv)), dm(static_cast<size_t>(c.n));
    std::vector<std::vector<double>> gr(c.reach.size(), std::vector<double>(static_cast<size_t>(nv)));
    uint64_t seed = 17;
    auto next = [&] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
    };
    for (double& v : pt) v = next();
    for (double& v : dm) v = 0.06 + 0.9 * (next() + 0.5);
    std::vector<Kick> ks;
    for (size_t k = 0; k < c.reach.size(); ++k) {
      for (double& v : gr[k]) v = 40.0 * next();
      if (c.reach[k] == 0)
        ks.push_back({nullptr, 0.999, nv});
      else
        ks.push_back({gr[k].data(), -2.1e-4, 3 * static_cast<int64_t>(c.reach[k])});
    }
    p.ndfc = 3 * c.n;
    par_therm(ParThermView(Themes(p)), false, 300.0);
    auto copy = std::make_unique<Partage>(p);
    Partage& q = *copy;
    std::vector<double> before = pt;
    kicks(before.data(), ks);
    nhct(q, q, 1, c.n, 3 * c.n, nv, 4.186e-4, dm.data(), before.data(), 1.0);
    nhct(p, p, 1, c.n, 3 * c.n, nv, 4.186e-4, dm.data(), pt.data(), 1.0, ks);
    EXPECT_EQ(std::memcmp(pt.data(), before.data(), static_cast<size_t>(nv) * sizeof(double)), 0);
    for (int32_t j = 1; j <= p.nhoover; ++j) {
      EXPECT_EQ(p.vt(j), q.vt(j)) << j;
      EXPECT_EQ(p.xt(j), q.xt(j)) << j;
    }
  }
}

TEST_F(Thermo, ZeroMomentaStayZero) {
  par_therm(ParThermView(Themes(p)), false, 300.0);
  std::vector<double> pt(30, 0.0), dm(10, 1.0);
  nhct(p, p, 1, 10, 30, 30, 4.186e-4, dm.data(), pt.data(), 1.0);
  for (double v : pt) EXPECT_EQ(v, 0.0);
  EXPECT_LT(p.vt(1), 2.0 * M_PI / (1000.0 * std::sqrt(30.0)));  // the chain slowed down
}

}  // namespace
}  // namespace quendar::test

namespace quendar::test {
namespace {

// Uncoupled three-dimensional harmonic oscillators (spread of frequencies) under
// velocity Verlet with the chain half-steps around every step: the canonical
// ensemble gives <2K> = N_f kT and Var(2K) = 2 N_f (kT)^2.
TEST_F(Thermo, ChainSamplesTheCanonicalKineticEnergy) {
  const int n = 64, nf = 3 * n;
  p.ndfc = nf;
  p.nhoover = 4;
  p.mnos = 2;
  p.nyos = 5;
  p.cggmt = 20.0;  // tau = 20 fs
  const double temp = 300.0, h = 1.0, coef = 4.186e-4;
  par_therm(ParThermView(Themes(p)), false, temp);
  std::vector<double> x(nf, 0.0), v(nf, 0.0), dm(n, 1.0 / 12.0), k(nf);
  // Spring constants (kcal/mol/Å²) giving periods of 30..90 fs for mass 12.
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) k[3 * i + c] = 5.0 + 45.0 * ((7 * i + 3 * c) % n) / n;
  for (int c = 0; c < nf; ++c) x[c] = 0.1 * std::sin(0.7 * c + 0.3);
  auto kick = [&] {
    for (int c = 0; c < nf; ++c) v[c] -= 0.5 * coef * h * k[c] * x[c];
  };
  double s1 = 0.0, s2 = 0.0;
  long count = 0;
  const int steps = 150000, skip = 10000;
  for (int s = 0; s < steps; ++s) {
    nhct(p, p, 1, n, nf, nf, coef, dm.data(), v.data(), h);
    kick();
    for (int c = 0; c < nf; ++c) x[c] += h * v[c] * dm[c / 3];
    kick();
    nhct(p, p, 1, n, nf, nf, coef, dm.data(), v.data(), h);
    if (s >= skip) {
      double k2 = 0.0;
      for (int c = 0; c < nf; ++c) k2 += v[c] * v[c] * dm[c / 3];
      k2 /= coef;
      s1 += k2;
      s2 += k2 * k2;
      ++count;
    }
  }
  const double kt = p.ert;
  const double mean = s1 / count, var = s2 / count - mean * mean;
  // Statistical errors over 140 ps with correlation times of a few hundred fs:
  // about 0.7 % on the mean and 7 % on the variance; bounds of 2 % and 15 %.
  EXPECT_NEAR(mean / (nf * kt), 1.0, 0.02);
  EXPECT_NEAR(var / (2.0 * nf * kt * kt), 1.0, 0.15);
}

}  // namespace
}  // namespace quendar::test
