// Two-moment Gaussian thermostat: canonical first and second moments of the
// kinetic energy on harmonic oscillators, its conserved quantity, the trivial
// cases, the guard of the K^2 coupling, and the pseudo-particle chain.
#include "dynamics/gaussian_moment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/stop.hpp"
#include "dynamics/pp_chain.hpp"
#include "dynamics/thermostat.hpp"
#include "state/partage.hpp"
#include "input/parameter_file.hpp"

namespace quendar::test {
namespace {

constexpr double coef = 4.186e-4;

struct Ggmt : ::testing::Test {
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t{p};
  std::vector<double> dm;
  void SetUp() override {
    p.pi2 = 2.0 * M_PI;
    p.cwork1 = "yos";
    set_work_types(p);
    p.dt = 1.0;
    p.diter = 1.0;
    p.mordre = 1;
    p.mordre2 = 1;
    p.cggmt = 20.0;  // tau = 20 fs
    p.nhoover = 2;
    p.mnos = 2;
    p.nyos = 5;
  }
  void particles(int32_t n) {
    p.ntot_part = p.natc = p.nato = n;
    p.ndfc = 3 * n;
    dm.assign(static_cast<size_t>(n), 1.0 / 12.0);
  }
  double kinetic(const std::vector<double>& v) const {
    double s = 0.0;
    for (size_t c = 0; c < v.size(); ++c) s += v[c] * v[c] * dm[c / 3];
    return 0.5 * s / coef;
  }
  double conserved(const std::vector<double>& v) const {
    return kinetic(v) + 0.5 * p.qcoup1 * p.ps1 * p.ps1 + 0.5 * p.qcoup2 * p.ps2 * p.ps2 + (p.s1 + p.s2) * p.ednt;
  }
};

// Uncoupled three-dimensional oscillators under velocity Verlet with the thermostat
// half-steps around every step. Canonical: <K> = N_f kT/2 and <K^2> = N_f (N_f + 2)
// (kT)^2/4. 64 particles (N_f = 192), 140 ps sampled; the relative statistical
// errors with correlation times of a few hundred fs are ~0.5 % on <K> and ~1 % on
// <K^2> (the variance of K itself, 2/N_f of <K>^2, is what the second moment adds:
// its error is ~7 %). Bounds: 2 %, 3 % and 15 %.
TEST_F(Ggmt, CanonicalFirstAndSecondMomentsOnOscillators) {
  const int n = 64, nf = 3 * n;
  particles(n);
  const double temp = 300.0, h = 1.0;
  par_therm(ParThermView(Themes(p)), false, temp);
  std::vector<double> x(nf), v(nf, 0.0), k(nf);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) k[3 * i + c] = 5.0 + 45.0 * ((7 * i + 3 * c) % n) / n;
  for (int c = 0; c < nf; ++c) x[c] = 0.1 * std::sin(0.7 * c + 0.3);
  auto kick = [&] {
    for (int c = 0; c < nf; ++c) v[c] -= 0.5 * coef * h * k[c] * x[c];
  };
  double s1 = 0.0, s2 = 0.0;
  long count = 0;
  const int steps = 150000, skip = 10000;
  double h0 = 0.0, drift = 0.0;
  for (int s = 0; s < steps; ++s) {
    yoshida2(t.dyopt, t.st, t.run, t.ds, t.ds, coef, v.data(), dm.data());
    kick();
    for (int c = 0; c < nf; ++c) x[c] += h * v[c] * dm[c / 3];
    kick();
    yoshida2(t.dyopt, t.st, t.run, t.ds, t.ds, coef, v.data(), dm.data());
    if (s >= skip) {
      const double ek = kinetic(v);
      s1 += ek;
      s2 += ek * ek;
      ++count;
      double u = 0.0;
      for (int c = 0; c < nf; ++c) u += 0.5 * k[c] * x[c] * x[c];
      const double hh = conserved(v) + u;
      if (s == skip) h0 = hh;
      drift = std::max(drift, std::abs(hh - h0));
    }
  }
  const double kt = p.ert;
  const double m1 = s1 / count, m2 = s2 / count;
  EXPECT_NEAR(m1 / (0.5 * nf * kt), 1.0, 0.02);
  EXPECT_NEAR(m2 / (0.25 * nf * (nf + 2) * kt * kt), 1.0, 0.03);
  EXPECT_NEAR((m2 - m1 * m1) / (0.5 * nf * kt * kt), 1.0, 0.15);
  // The extended energy stays within the Verlet error of the oscillators: below
  // 1 % of N_f kT over 140 ps.
  EXPECT_LT(drift, 0.01 * nf * kt);
}

// Without forces one call conserves K + the thermostat energies up to the splitting
// error (order 5 with two repetitions on a 1 fs step: far below 1e-8 of N_f kT).
TEST_F(Ggmt, OneCallConservesTheExtendedEnergy) {
  const int n = 10;
  particles(n);
  par_therm(ParThermView(Themes(p)), false, 300.0);
  p.ps1 = 0.002, p.ps2 = 0.003;
  std::vector<double> v(3 * n);
  for (int c = 0; c < 3 * n; ++c) v[c] = 0.05 * std::cos(1.3 * c);
  const double before = conserved(v);
  for (int s = 0; s < 20; ++s) yoshida2(t.dyopt, t.st, t.run, t.ds, t.ds, coef, v.data(), dm.data());
  EXPECT_NEAR(conserved(v), before, 1e-8 * p.ednt);
}

TEST_F(Ggmt, TrivialCases) {
  const int n = 4;
  particles(n);
  par_therm(ParThermView(Themes(p)), false, 300.0);
  // No repetition: nothing moves.
  p.mnos = 0;
  p.ps1 = 0.1;
  std::vector<double> v(3 * n, 0.2);
  yoshida2(t.dyopt, t.st, t.run, t.ds, t.ds, coef, v.data(), dm.data());
  EXPECT_EQ(p.ps1, 0.1);
  EXPECT_EQ(p.s1, 0.0);
  for (double c : v) EXPECT_EQ(c, 0.2);
  // Zero momenta stay zero; the rates are driven by -N_f kT and -N_f (kT)^2:
  // ps1 = -ednt dt2 / qcoup1 after one call (the kicks of one call add up to dt2).
  p.mnos = 2;
  p.ps1 = 0.0;
  std::vector<double> z(3 * n, 0.0);
  yoshida2(t.dyopt, t.st, t.run, t.ds, t.ds, coef, z.data(), dm.data());
  for (double c : z) EXPECT_EQ(c, 0.0);
  EXPECT_NEAR(p.ps1, -p.ednt * p.dt2 / p.qcoup1, 1e-12 * std::abs(p.ednt * p.dt2 / p.qcoup1));
  EXPECT_NEAR(p.ps2, -p.ep * p.dt2 / p.qcoup2, 1e-12 * std::abs(p.ep * p.dt2 / p.qcoup2));
  // The reciprocal masses are cached until the constants are recomputed.
  const double ps1 = p.ps1;
  p.qcoup1 *= 2.0;
  yoshida2(t.dyopt, t.st, t.run, t.ds, t.ds, coef, z.data(), dm.data());
  EXPECT_NEAR(p.ps1 - ps1, -p.ednt * p.dt2 / (0.5 * p.qcoup1), 1e-9 * std::abs(ps1));
}

// A strongly negative K^2 rate makes 1 + 4 K mu^2 ps2 w dt4/(N_f + 2) negative:
// the run stops with a message instead of taking the root of a negative number.
TEST_F(Ggmt, CouplingWithoutRealSolutionStopsTheRun) {
  const int n = 4;
  particles(n);
  par_therm(ParThermView(Themes(p)), false, 300.0);
  p.ps2 = -1.0e6;
  std::vector<double> v(3 * n, 0.2);
  EXPECT_THROW(yoshida2(t.dyopt, t.st, t.run, t.ds, t.ds, coef, v.data(), dm.data()), run_stopped);
}

// The pseudo-particle chain scales only the particles beyond natc and leaves each
// of the two sets without net momentum; without such particles it only removes the
// net momentum of 1..natc.
TEST(PseudoParticleChain, ScalesTheHigherLevelsAndRemovesTheNetMomenta) {
  auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t(p);
  p.pi2 = 2.0 * M_PI;
  p.cwork1 = "NVT";
  set_work_types(p);
  p.dt = p.diter = 1.0;
  p.mordre = p.mordre2 = 1;
  p.cggmt = 50.0;
  p.nhoover = 3, p.mnos = 2, p.nyos = 3;
  const int32_t n = 8;
  p.ntot_part = n, p.natc = 5, p.nato = 2;
  p.ndfc = 3 * n, p.ndfc_p = 3 * (n - p.natc);
  p.cmatom.allocate(Range(n));
  for (int32_t i = 1; i <= n; ++i) p.cmatom(i) = 2.0 + i;
  par_therm(ParThermView(Themes(p)), false, 300.0);
  std::vector<double> v(3 * n);
  for (int c = 0; c < 3 * n; ++c) v[c] = 0.02 * std::sin(1.7 * c + 0.2);
  auto net = [&](int32_t lo, int32_t hi, int a) {
    double s = 0.0;
    for (int32_t i = lo; i <= hi; ++i) s += v[3 * (i - 1) + a];
    return s;
  };
  nhct_p(t.dyopt, t.st, t.ds, coef, v.data(), 10.0);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(net(1, 5, a), 0.0, 1e-15);
    EXPECT_NEAR(net(6, 8, a), 0.0, 1e-15);
  }
  EXPECT_NE(p.xt_p(1), 0.0);
  EXPECT_EQ(p.xt(1), 0.0);  // the particle chain is not moved

  p.ntot_part = p.natc = 5;
  p.ndfc_p = 3;
  std::vector<double> w(v.begin(), v.begin() + 15);
  for (int c = 0; c < 15; ++c) w[c] += 0.1;
  std::vector<double> expect = w;
  double mass = 0.0, P[3] = {0, 0, 0};
  for (int32_t i = 1; i <= 5; ++i) {
    mass += p.cmatom(i);
    for (int a = 0; a < 3; ++a) P[a] += w[3 * (i - 1) + a];
  }
  for (int32_t i = 1; i <= 5; ++i)
    for (int a = 0; a < 3; ++a) expect[3 * (i - 1) + a] -= p.cmatom(i) * P[a] / mass;
  v = w;
  nhct_p(t.dyopt, t.st, t.ds, coef, v.data(), 10.0);
  for (int c = 0; c < 15; ++c) EXPECT_NEAR(v[c], expect[c], 1e-15);
}

}  // namespace
}  // namespace quendar::test
