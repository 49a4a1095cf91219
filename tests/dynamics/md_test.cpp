// Dynamics of the flexible water hexamer through the program: energy conservation
// of NVE and its dt^2 scaling, time reversibility, the single-inner-step limit
// (velocity Verlet), the energy calls of the multiple-time-step step, RATTLE, NVT,
// and the refusals of what this build does not integrate.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dynamics/integrator.hpp"
#include "dynamics/md_fixture.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/run_setup.hpp"
#include "support/energy.hpp"

namespace quendar::test {
namespace {

double fluctuation(double mean, double mean2) {
  const double d = mean2 - mean * mean;
  return d > 0.0 ? std::sqrt(d) : 0.0;
}

// Makes the record ready for direct steps: dynamics mode, lists, reference
// positions and the three gradient levels at the current coordinates.
void prepare(Partage& p) {
  Themes t(p);
  p.cdyn = true;
  p.epot = fresh_energy(p, p.g_x, p.gr);
  xvinit(t.cnt, t.arr, t.dyn, false, p.g_x);
}

std::vector<double> copy(const Array<double>& a, int64_t n) { return std::vector<double>(a.data(), a.data() + n); }

TEST_F(MdTest, NveEnergyFluctuationScalesWithTheSquareOfTheStep) {
  // 100 fs of the hexamer at 0.5 and 0.25 fs from the same initial momenta.
  MdRun r;
  r.dt_inner = r.dt_main = 0.5;
  r.nstepd = 200;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_NE(listing.find("NVE molecular dynamics"), std::string::npos);
  EXPECT_NE(listing.find("Thermalization achieved"), std::string::npos);
  const double f1 = fluctuation(p.emtot, p.detot);
  const double t1 = p.tmoy;
  r.dt_inner = r.dt_main = 0.25;
  r.nstepd = 400;
  ASSERT_EQ(run(r), 0);
  const double f2 = fluctuation(p.emtot, p.detot);
  // Verlet shadow-energy fluctuation: f ~ dt^2, so the ratio is 4; 3..5 allows for
  // the higher orders and for trajectories that part over 100 fs.
  EXPECT_GT(f1 / f2, 3.0) << f1 << " " << f2;
  EXPECT_LT(f1 / f2, 5.0) << f1 << " " << f2;
  // The fluctuation is small against the kinetic energy (N_f kT/2 ~ 14 kcal/mol).
  EXPECT_LT(f2, 0.05);
  EXPECT_GT(t1, 100.0);
}

TEST_F(MdTest, ReversedMomentaReturnToTheStart) {
  MdRun r;
  r.nstepd = 5;
  ASSERT_EQ(run(r), 0) << listing;
  prepare(p);
  const int64_t n = 3 * static_cast<int64_t>(p.ntot_part);
  const std::vector<double> x0 = copy(p.g_x, n), p0 = copy(p.g_pt, n);
  const int steps = 40;
  const Themes t(p);
  Integrator in(p, run_plan(t.fopt, t.eopt));
  for (int s = 0; s < steps; ++s) in.step(p.g_x, p.g_pt, p.epot, p.t);
  double moved = 0.0;
  for (int64_t c = 0; c < n; ++c) moved = std::max(moved, std::abs(p.g_x.data()[c] - x0[c]));
  EXPECT_GT(moved, 0.05);
  for (int64_t c = 0; c < n; ++c) p.g_pt.data()[c] = -p.g_pt.data()[c];
  for (int s = 0; s < steps; ++s) in.step(p.g_x, p.g_pt, p.epot, p.t);
  // Velocity Verlet is time-reversible in exact arithmetic; 80 steps of round-off
  // on coordinates of a few Å stay far below 1e-10.
  for (int64_t c = 0; c < n; ++c) {
    EXPECT_NEAR(p.g_x.data()[c], x0[c], 1e-10);
    EXPECT_NEAR(p.g_pt.data()[c], -p0[c], 1e-10);
  }
}

TEST_F(MdTest, OneInnerStepIsVelocityVerlet) {
  MdRun r;
  r.nstepd = 2;
  ASSERT_EQ(run(r), 0) << listing;
  prepare(p);
  const int64_t n = 3 * static_cast<int64_t>(p.ntot_part);
  const double dt = p.dt;
  ASSERT_EQ(p.niter, 1);
  // Hand-made step: p += -k dt/2 g(x); x += dt p/m; p += -k dt/2 g(x').
  std::vector<double> x = copy(p.g_x, n), v = copy(p.g_pt, n);
  auto total_gradient = [&] {
    std::vector<double> g(n);
    for (int64_t c = 0; c < n; ++c) g[c] = p.gr0.data()[c] + p.gr1.data()[c];
    return g;
  };
  std::vector<double> g = total_gradient();
  for (int64_t c = 0; c < n; ++c) v[c] -= 0.5 * 4.186e-4 * dt * g[c];
  for (int64_t c = 0; c < n; ++c) x[c] += dt * v[c] * p.dmatom(static_cast<int32_t>(c / 3 + 1));
  const std::vector<double> start_x = copy(p.g_x, n), start_p = copy(p.g_pt, n);
  for (int64_t c = 0; c < n; ++c) p.g_x.data()[c] = x[c];
  prepare(p);
  g = total_gradient();
  for (int64_t c = 0; c < n; ++c) v[c] -= 0.5 * 4.186e-4 * dt * g[c];
  // The same step by the integrator from the start.
  for (int64_t c = 0; c < n; ++c) p.g_x.data()[c] = start_x[c], p.g_pt.data()[c] = start_p[c];
  prepare(p);
  const Themes t(p);
  Integrator in(p, run_plan(t.fopt, t.eopt));
  in.step(p.g_x, p.g_pt, p.epot, p.t);
  // Same operations in the same order up to the summation of the gradient levels.
  for (int64_t c = 0; c < n; ++c) {
    EXPECT_NEAR(p.g_x.data()[c], x[c], 1e-13);
    EXPECT_NEAR(p.g_pt.data()[c], v[c], 1e-13);
  }
}

TEST_F(MdTest, EnergyCallsOfTheMultipleTimeStepStep) {
  // Four inner steps per main step: four energy calls per step. At a fixed ratio
  // of the levels the energy error of the multiple-time-step scheme scales as the
  // square of the main step (the slow forces being part of the water's intramolecular
  // electrostatics, it exceeds that of plain steps of the main length).
  MdRun r;
  r.dt_inner = 0.25;
  r.dt_main = 1.0;
  r.nstepd = 100;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(p.niter, 4);
  EXPECT_EQ(p.energy_calls, 4 * 100);
  const double f1 = fluctuation(p.emtot, p.detot);
  r.dt_inner = 0.125;
  r.dt_main = 0.5;
  r.nstepd = 200;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(p.energy_calls, 4 * 200);
  const double f2 = fluctuation(p.emtot, p.detot);
  // Ratio 4 for dt^2; 3..5 as for the plain steps.
  EXPECT_GT(f1 / f2, 3.0) << f1 << " " << f2;
  EXPECT_LT(f1 / f2, 5.0) << f1 << " " << f2;
}

TEST_F(MdTest, RattleKeepsTheBondLengthsAndTheEnergy) {
  MdRun r;
  r.rattle = true;
  r.dt_inner = r.dt_main = 1.0;
  r.nstepd = 100;
  ASSERT_EQ(run(r), 0) << listing;
  ASSERT_GT(p.nrat, 0);
  // Constrained squared lengths to the solver's tolerance 1e-10 (Å², linearised).
  prepare(p);
  const Themes t(p);
  Integrator in(p, run_plan(t.fopt, t.eopt));
  in.step(p.g_x, p.g_pt, p.epot, p.t);
  const double* x = p.g_x.data();
  const double* v = p.g_pt.data();
  for (int32_t k = 1; k <= p.nrat; ++k) {
    const int32_t a = p.krat1(k), b = p.krat2(k);
    double d2 = 0.0, rv = 0.0;
    for (int c = 0; c < 3; ++c) {
      const double d = x[3 * (a - 1) + c] - x[3 * (b - 1) + c];
      d2 += d * d;
      rv += d * (v[3 * (a - 1) + c] * p.dmatom(a) - v[3 * (b - 1) + c] * p.dmatom(b));
    }
    EXPECT_NEAR(d2, p.drat(k), 1e-8) << k;
    EXPECT_LT(std::abs(rv), 1e-9) << k;  // relative velocity along the bond removed
  }
  EXPECT_LT(fluctuation(p.emtot, p.detot), 0.1);
}

// Runs that cannot go on stop with a framed message and status 1: constraints held
// to 1e-30 Å², below the round-off of the squared lengths, so that the group's
// sweeps never converge; a step of 20 fs, after which atoms leave the margin of
// their pair lists.
TEST_F(MdTest, RunsThatCannotGoOnStopWithAMessage) {
  struct Case {
    const char* what;
    bool rattle;
    int32_t criterion;
    double dt;  // fs
    const char* message;
    const char* detail;  // the group and its sweeps, or the steps reported
  };
  const Case cases[] = {
      {"unconverged constraints", true, 30, 0.5, "Error : propagx : constraint group ",
       "not converged after 1000 sweeps"},
      {"moved beyond the lists", false, 10, 20.0,
       "Error : a particle moved more than 1 A from its pair-list reference", "reported one by one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MdRun r;
    r.rattle = c.rattle;
    r.rattle_criterion = c.criterion;
    r.dt_inner = r.dt_main = c.dt;
    r.nstepd = 50;
    EXPECT_EQ(run(r), 1);
    const size_t at = listing.find(c.message);
    ASSERT_NE(at, std::string::npos) << listing.substr(listing.size() > 800 ? listing.size() - 800 : 0);
    EXPECT_NE(listing.find(c.detail, at), std::string::npos) << listing.substr(at);
  }
}

// Periods that derive from the step or the stage count and fall to zero or one (no
// thermalisation stage, a report every step, an inner step below 1 fs) are taken
// as at least one step: the run goes through, reports and ends normally. (A report
// interval of 0 or less is refused at input.)
TEST_F(MdTest, DegeneratePeriodsRunThrough) {
  struct Case {
    const char* what;
    int32_t ntherm, nout;
    double dt;  // fs
  };
  const Case cases[] = {{"no thermalisation stage", 0, 1000, 0.5}, {"report interval 1", 1, 1, 0.5},
                        {"inner step of 0.1 fs", 1, 1000, 0.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MdRun r;
    r.work = "dyT";
    r.ensemble = "NVT";
    r.ntherm = c.ntherm;
    r.nout = c.nout;
    r.dt_inner = r.dt_main = c.dt;
    r.nstepd = 10;
    ASSERT_EQ(run(r), 0) << listing.substr(listing.size() > 800 ? listing.size() - 800 : 0);
    EXPECT_NE(listing.find("Thermalization achieved"), std::string::npos);
    EXPECT_EQ(p.nitdyn, 10);
    EXPECT_TRUE(std::isfinite(p.etots));
  }
}

TEST_F(MdTest, NoseHooverChainHoldsTheTemperature) {
  MdRun r;
  r.work = "dyT";
  r.ensemble = "NVT";
  r.coupling = "20 none";  // tau = 10 fs
  r.nstepd = 2000;
  r.temperature = 200.0;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_NE(listing.find("NVT molecular dynamics"), std::string::npos);
  // 1 ps of 48 degrees of freedom: the mean temperature within 10 % of the target
  // (the standard error of the mean over ~20 independent stretches is ~4 %).
  EXPECT_NEAR(p.tmoy, 200.0, 20.0);
  // The conserved quantity of the chain: its fluctuation stays at the level of
  // the Verlet error of the particles.
  EXPECT_LT(fluctuation(p.emtot, p.detot), 0.1);
}

// Polarizable water: the dipoles solved at every step, started from the predicted
// dipole field, or carried as extended-Lagrangian variables.
TEST_F(MdTest, PolarizableWaterWithPredictorAndExtendedLagrangian) {
  MdRun r;
  r.water = "tippp";
  r.nstepd = 100;
  ASSERT_EQ(run(r), 0) << listing;
  const double f_plain = fluctuation(p.emtot, p.detot);
  ASSERT_GT(std::abs(p.epol), 1.0);  // the dipoles are there
  r.predictor = true;
  r.predictor_order = 3;
  ASSERT_EQ(run(r), 0) << listing;
  // Same converged dipoles from a better start: the same energy error to within
  // the solver tolerance's share.
  EXPECT_NEAR(fluctuation(p.emtot, p.detot), f_plain, 0.2 * f_plain);
  r.predictor = false;
  r.extended = true;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_TRUE(p.cmcp);
  EXPECT_TRUE(std::isfinite(p.emtot));
  EXPECT_TRUE(std::isfinite(p.ecin_mu));
  EXPECT_GT(std::abs(p.epol), 1.0);
}

// Extended-Lagrangian dipoles too light for the example water's hydrogen cap (0.02 D):
// with a virtual mass of 10 a hydrogen-bonded hydrogen's dipole oscillates at 12.5/fs
// near its cap, beyond the 4/fs that the 0.5 fs step can follow (md_fixture.hpp), and
// a step carries it past the cap. The run stops there and says why, before the
// saturating law's energy of a dipole beyond its cap is formed.
TEST_F(MdTest, ExtendedDipolesCarriedToTheirCapStopTheRun) {
  MdRun r;
  r.water = "tippp";
  r.extended = true;
  r.dipole_mass = 10.0;
  r.nstepd = 100;
  EXPECT_EQ(run(r), 1);
  EXPECT_NE(listing.find("reached its maximum"), std::string::npos)
      << listing.substr(listing.size() > 800 ? listing.size() - 800 : 0);
  EXPECT_EQ(listing.find("Erreur NaN"), std::string::npos);
}

TEST_F(MdTest, RefusedEnsemblesAndSettings) {
  struct Case {
    const char* work;
    const char* ensemble;
    int32_t nhoover;
    double temperature;
    const char* message;
  };
  const Case cases[] = {
      // Flooding in either slot: the same framed stop, before the start energy in the
      // first, where no work type would run it.
      {"dyT", "flo", 3, 300.0, "conformational flooding (flo) not available in this build"},
      {"flo", "   ", 3, 300.0, "conformational flooding (flo) not available in this build"},
      {"dyT", "NVT", 0, 300.0, "needs at least one link"},
      {"dyT", "NVT", 3, 0.0, "Temperature set to zero or below"},
  };
  for (const Case& c : cases) {
    MdRun r;
    r.work = c.work;
    r.ensemble = c.ensemble;
    r.nhoover = c.nhoover;
    r.temperature = c.temperature;
    EXPECT_EQ(run(r), 1) << c.message;
    EXPECT_NE(listing.find(c.message), std::string::npos) << listing.substr(listing.size() > 600 ? listing.size() - 600 : 0);
  }
}

}  // namespace
}  // namespace quendar::test
