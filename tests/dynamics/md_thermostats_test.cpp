// Runs of the stochastic and Gaussian-moment thermostats and of the Nosé thermostat
// with a volume variable on the water-hexamer fixture, through the driver.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "md_fixture.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/nose_volume.hpp"
#include "energy/engine.hpp"
#include "support/energy.hpp"
#include "support/fixed_team.hpp"

namespace quendar::test {
namespace {

double fluctuation(double mean, double mean2) {
  const double v = mean2 - mean * mean;
  return v > 0.0 ? std::sqrt(v) : 0.0;
}

// Langevin dynamics of the hexamer: nstepd steps of 0.5 fs at temp (K), friction
// 0.05 amu/fs, x = h gamma/m = 0.025 (H) to 0.0016 (O) per step.
MdRun langevin_run(int32_t nstepd, double temp) {
  MdRun r;
  r.work = "dyT";
  r.ensemble = "lan";
  r.nstepd = nstepd;
  r.temperature = temp;
  r.langevin = 0.05;
  return r;
}

struct MdThermostats : MdTest {
  // The hexamer in a periodic cubic box of edge l (Å).
  void periodic_hexamer(double l) {
    std::ifstream in(tmp / "w" / "hexamer.sle");
    std::ofstream out(tmp / "w" / "hexbox.sle");
    std::string line;
    int k = 0;
    while (std::getline(in, line)) {
      if (++k == 2) {
        const std::string e = std::to_string(l);
        line = "xyz  -  periodique  " + e + "  " + e + "  " + e + "  4  4  4";
      }
      out << line << "\n";
    }
    fs::copy_file(tmp / "w" / "hexamer.xyz", tmp / "w" / "hexbox.xyz");
  }
};

// The two-moment thermostat holds the temperature; its extended energy is
// conserved at the level of the Verlet error.
TEST_F(MdThermostats, GaussianMomentThermostatHoldsTheTemperature) {
  MdRun r;
  r.work = "dyT";
  r.ensemble = "yos";
  r.coupling = "20 none";
  r.nstepd = 2000;
  r.temperature = 200.0;
  ASSERT_EQ(run(r), 0) << listing;
  // 1 ps of 48 degrees of freedom: the mean temperature within 10 % (the standard
  // error of the mean over ~20 independent stretches is ~4 %).
  EXPECT_NEAR(p.tmoy, 200.0, 20.0);
  EXPECT_NE(p.s1, 0.0);
  EXPECT_LT(fluctuation(p.emtot, p.detot), 0.1);
}

// Dynamics with relaxation ("dyT rel"): the short/long split with its slow level held
// at zero and never evaluated, under the two-moment thermostat whatever the ensemble
// slot said. On the polarizable hexamer with a short range of 3.5 Å the long-range
// remainder of the split is not small: the run follows the short-range Hamiltonian,
// and the two-moment thermostat's extended energy of it is conserved as the one of
// the full forces is (the bound of the test above). Twenty more steps from the run's
// end keep the slow level at zero, and each step's energy is the short level's.
TEST_F(MdThermostats, RelaxationDynamicsRunsOnTheShortLevel) {
  MdRun r;
  r.work = "dyT";
  r.ensemble = "rel";
  r.water = "tippp";
  r.rpol1 = 3.5;
  r.coupling = "20 none";
  r.nstepd = 2000;
  r.temperature = 200.0;
  ASSERT_EQ(run(r), 0) << listing.substr(listing.size() > 2000 ? listing.size() - 2000 : 0);
  ASSERT_TRUE(p.clim1);
  ASSERT_TRUE(p.cwork_dytrel);
  EXPECT_NEAR(p.tmoy, 200.0, 20.0);
  EXPECT_NE(p.s1, 0.0);  // the two-moment thermostat's variable
  EXPECT_LT(fluctuation(p.emtot, p.detot), 0.1);
  // The structure's full levels: the remainder the mode leaves out is there.
  EnergyEngine engine{p};
  Array<double> xa = p.g_x;
  const EnergyResult all = evaluate(engine, EnergyFrame{xa}, EnergyRequest{});
  double slow = 0.0;
  for (int64_t k = 1; k <= 3 * int64_t{p.ntot_part}; ++k) slow = std::max(slow, std::abs(all.gr2(k)));
  EXPECT_GT(slow, 0.05);
  // Twenty steps of the mode's integrator from there.
  p.cdyn = true;
  p.epot = fresh_energy(p, p.g_x, p.gr);
  const IntegratorPlan plan = run_plan(t.fopt, t.eopt);
  EXPECT_FALSE(plan.slow_level);
  EXPECT_TRUE(plan.has(WorkType::yos));
  Integrator in(p, plan);
  for (int k = 0; k < 20; ++k) {
    p.nitdyn += p.npasdyn;
    in.step(p.g_x, p.g_pt, p.epot, p.t);
    double g2 = 0.0;
    for (int64_t c = 1; c <= 3 * int64_t{p.ntot_part}; ++c) g2 = std::max(g2, std::abs(p.gr2(c)));
    EXPECT_EQ(g2, 0.0) << "step " << k + 1;
  }
  // The step's energy is that of the short level at its positions (its dipoles
  // continued from the step before, converged to 1e-8 D: 1e-6 kcal/mol), not that of
  // every level (1.6e-2 kcal/mol apart here).
  p.cdyn = false;
  Array<double> xs = p.g_x;
  EnergyRequest shortrq;
  shortrq.levels = Levels::medium;
  const double e_short = evaluate(engine, EnergyFrame{xs}, shortrq).etot;
  Array<double> xf = p.g_x;
  const double e_all = evaluate(engine, EnergyFrame{xf}, EnergyRequest{}).etot;
  EXPECT_NEAR(p.epot, e_short, 1e-5);
  EXPECT_GT(std::abs(e_all - e_short), 1e-3);
}

// Langevin dynamics thermalises every degree of freedom, the overall translation
// and rotation included (nothing removes them during the run): the reported
// temperature, counted on N_f = 3N - 6 = 48, is 54/48 of the target.
TEST_F(MdThermostats, LangevinHoldsTheTemperature) {
  const MdRun r = langevin_run(2000, 200.0);
  ASSERT_EQ(run(r), 0) << listing;
  // Relaxation times m/gamma of 20 fs (H) to 320 fs (O); 1 ps of 54 degrees of
  // freedom: within 12 % of 225 K (about 3 standard errors).
  EXPECT_NEAR(p.tmoy, 200.0 * 54.0 / 48.0, 27.0);
  EXPECT_NE(p.noise_seed_step, -1);
}

// A Langevin run from fresh momenta gives the same trajectory at 1, 2 and 4 threads:
// the initial momenta come from one stream in particle order and the kicks from the
// streams of fixed blocks of particles. What remains is round-off of the threads'
// energy sums (~1e-16 relative) carried through 20 steps of 0.5 fs, far shorter
// than the time over which the hexamer's trajectories part by orders of magnitude:
// 1e-10 Å and 1e-10 amu Å/fs leave that margin, while momenta drawn per thread
// would differ by ~1e-2 amu Å/fs and move the atoms apart by ~1e-2 Å.
TEST_F(MdThermostats, LangevinRunDoesNotDependOnTheThreadCount) {
  const MdRun r = langevin_run(20, 300.0);
  const int32_t before = omp_get_max_threads();
  const FixedTeam fixed;
  std::vector<std::vector<double>> x, pt;
  for (const int32_t threads : {1, 2, 4}) {
    omp_set_num_threads(threads);
    const int status = run(r);
    ASSERT_EQ(status, 0) << listing;
    EXPECT_EQ(parallel.nthreads, threads);
    x.emplace_back(p.g_x.data(), p.g_x.data() + 3 * p.ntot_part);
    pt.emplace_back(p.g_pt.data(), p.g_pt.data() + 3 * p.ntot_part);
  }
  omp_set_num_threads(before);
  double moved = 0.0;
  for (size_t c = 0; c < x[0].size(); ++c) moved = std::max(moved, std::abs(pt[0][c]));
  EXPECT_GT(moved, 1e-2);  // the run is not at rest
  for (size_t k = 1; k < x.size(); ++k) {
    double dx = 0.0, dp = 0.0;
    for (size_t c = 0; c < x[0].size(); ++c) {
      dx = std::max(dx, std::abs(x[k][c] - x[0][c]));
      dp = std::max(dp, std::abs(pt[k][c] - pt[0][c]));
    }
    EXPECT_LT(dx, 1e-10) << "run " << k;
    EXPECT_LT(dp, 1e-10) << "run " << k;
  }
}

// "NSP" moves the particles and the box: the volume changes, and the conserved
// quantity with the thermostat and volume terms and p V holds at the level of the
// Verlet error while the plain energy K + U does not.
TEST_F(MdThermostats, NoseVolumeMovesTheBoxAndConservesItsEnergy) {
  periodic_hexamer(14.0);
  MdRun r;
  r.work = "dyT";
  r.ensemble = "NSP";
  r.structure = "hexbox";
  r.coupling = "40 none";  // tau = 20 fs
  r.barostat = 300.0;
  r.nstepd = 400;
  r.temperature = 300.0;
  ASSERT_EQ(run(r), 0) << listing;
  const double v0 = 14.0 * 14.0 * 14.0;
  // The box follows the volume rate: a relative change well above rounding.
  EXPECT_GT(std::abs(p.vbox - v0) / v0, 1e-4);
  EXPECT_NEAR(p.dlx, std::cbrt(p.vbox), 1e-12 * p.dlx);
  EXPECT_NE(p.xt(1), 0.0);
  EXPECT_NE(p.sigxv, 0.0);
  // 0.2 ps of 0.5 fs steps: the NVE run of the same fixture keeps its energy to a
  // few 0.01 kcal/mol; the conserved quantity must do as well.
  EXPECT_LT(fluctuation(p.emtot, p.detot), 0.1);
}

// The coupled step integrates one time-step level: an inner step below the main
// step is refused with a framed message.
TEST_F(MdThermostats, NoseVolumeRefusesMultipleTimeSteps) {
  periodic_hexamer(14.0);
  MdRun r;
  r.work = "dyT";
  r.ensemble = "NSP";
  r.structure = "hexbox";
  r.dt_main = 1.0;
  EXPECT_EQ(run(r), 1);
  EXPECT_NE(listing.find("ensemble NSP integrates one time-step level only"), std::string::npos)
      << listing.substr(listing.size() > 600 ? listing.size() - 600 : 0);
}

// The virial that drives the volume (the engine's, every level with it) is the
// derivative of the energy along the scaling of positions and box, dU = W d(ln L):
// central differences over d(ln L) = +-1e-5 on the periodic hexamer. The residual of
// the switched pair cut-offs and of the Ewald tables was 0.5 %; bound 1 %.
TEST_F(MdThermostats, VolumeVirialIsTheScalingDerivativeOfTheEnergy) {
  periodic_hexamer(14.0);
  MdRun r;
  r.structure = "hexbox";
  r.nstepd = 1;
  ASSERT_EQ(run(r), 0) << listing;
  const int64_t nc = 3 * static_cast<int64_t>(p.ntot_part);
  Array<double> gr(Range(nc + 3));
  p.cdyn = false;
  fresh_energy(p, p.g_x, gr);
  const double w = p.pstres(1, 1);
  const Array<double> x0 = p.g_x;
  const double v0 = p.vbox, l0 = p.dlx;
  const std::vector<double> dv0 = p.dveck;
  std::vector<double> zero(static_cast<size_t>(nc), 0.0);
  auto scaled_energy = [&](double h) {
    p.g_x = x0;
    p.vbox = v0, p.dlx = p.dly = p.dlz = l0;
    p.dveck = dv0;
    p.xv = h, p.xt(1) = 0.0, p.qt(2) = 0.0;
    double d = 0.0;
    nspdim(t.eopt, t.st, t.ls, t.ew, t.ds, true, 1, p.ntot_part, p.g_x.data(), zero.data(), zero.data(), 1.0, d);
    double e = 0.0;
    e = fresh_energy(p, p.g_x, gr);
    return e;
  };
  const double h = 1e-5;
  const double slope = (scaled_energy(h) - scaled_energy(-h)) / (2.0 * h);
  EXPECT_NEAR(w, slope, 0.01 * std::abs(slope));
}

}  // namespace
}  // namespace quendar::test
