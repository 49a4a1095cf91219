// The pseudo-particle solvent in a periodic box, run from the example parameter file
// ene_sodium_water_box: under Ewald summation (box kind periodique) the charges and
// induced dipoles of the atoms go through the lattice sums while the pseudo-particles'
// dipoles reach the atoms and each other through the cut-off lists with their periodic
// images; in a periodisol box the same solvent around the solute's image-free
// electrostatics. The gradient of the atoms and of the pseudo-particles against central
// differences of the total energy, and the same energy and gradient at 1 and 3 threads;
// the alchemical run fep_sodium_water_box, whose constant-pressure phase ends in a
// fixed box halfway through its first window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/fixture.hpp"
#include "energy/engine.hpp"
#include "ewald/defper.hpp"
#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace quendar::test {
namespace {

struct Case {
  const char* name;
  const char* structure;  // sodium_water_box (periodique) or sodium_water_solvent (periodisol)
  bool pme;
  const char* water;      // water model of the energy options
  bool polar_water;       // the waters are polarizable (else the sodium alone, at a
                          // centre of symmetry, among the atoms)
};

class PeriodicSolvent : public DriverTest {
 protected:
  // Runs the example in this process on `threads` threads, with the dipoles
  // converged to 1e-10 D; the record keeps the state.
  void run_example(const Case& c, int threads) {
    copy_example_inputs(tmp, {"ene_sodium_water_box"});
    std::string s = read_file(tmp / "ene_sodium_water_box");
    set_option(s, " Convergence moyenne                   :", "10");
    set_option(s, " Iterations                            :", "400");
    set_option(s, " PME                              :", c.pme ? "Yes" : "No");
    set_option(s, " All atom water model             :", c.water);
    const size_t at = s.find("\nsodium_water_box\n");
    ASSERT_NE(at, std::string::npos);
    s.replace(at + 1, std::string("sodium_water_box").size(), c.structure);
    write_file(tmp / "donnee", s);
    ASSERT_EQ(run_here("donnee", threads), 0);
  }
};

// Periodic (Ewald, plain and mesh) and periodisol boxes, and a water model without
// polarizability over the polarizable solvent (the sites that follow the polarizable
// sodium are then pseudo-particles, at places the waters' atom numbers would take).
const Case cases[] = {{"ewald", "sodium_water_box", false, "tippp", true},
                      {"mesh", "sodium_water_box", true, "tippp", true},
                      {"periodisol", "sodium_water_solvent", false, "tippp", true},
                      {"non-polarizable water", "sodium_water_box", false, "spcfw", false}};

TEST_F(PeriodicSolvent, GradientOfAtomsAndParticlesMatchesFiniteDifferences) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One thread: a sweep of one column adds its field into the solver's own array.
    run_example(c, 1);
    if (HasFatalFailure()) return;
    ASSERT_GT(st.natc, st.nato + 50);     // the box's pseudo-particles
    ASSERT_GT(st.nagrou2, st.nagroua);    // ... are polarizable sites
    EnergyEngine engine{st};
    Array<double> x = st.g_x;
    const EnergyResult r0 = evaluate(engine, EnergyFrame{x}, EnergyRequest{});
    // Both kinds of site carry dipoles, and the solvent its energy.
    double pmax_atom = 0.0, pmax_pp = 0.0;
    for (int32_t k = 1; k <= st.nagrou2; ++k) {
      const double m = std::sqrt(st.p1(3 * k - 2) * st.p1(3 * k - 2) + st.p1(3 * k - 1) * st.p1(3 * k - 1) +
                                 st.p1(3 * k) * st.p1(3 * k));
      double& top = k <= st.nagroua ? pmax_atom : pmax_pp;
      top = std::max(top, m);
    }
    if (c.polar_water) EXPECT_GT(pmax_atom, 1e-3);
    else EXPECT_LT(st.nagroua, st.nato);
    EXPECT_GT(pmax_pp, 1e-3);
    EXPECT_NE(r0.terms.esol1, 0.0);
    // Each displaced structure starts from a copy of x: a list build moves the
    // coordinates it is given (the solute re-centred, molecules and particles folded
    // into the box), which leaves the energy as it is but not the coordinates.
    auto energy_at = [&](int64_t comp, double d) {
      Array<double> xd = x;
      xd(comp) += d;
      return evaluate(engine, EnergyFrame{xd}, EnergyRequest{}).etot;
    };
    // h = 1e-4 Å: the truncation h²/6 E''' stays below 1e-5 kcal/(mol Å); the dipoles
    // are converged to 1e-10 D, so that the energy is stationary in them far below the
    // differences' rounding (1e-15 relative of some 200 kcal/mol over 2h, 1e-9). Every
    // atom component and every fifth of the pseudo-particles'.
    const double h = 1e-4;
    std::vector<int64_t> comps;
    for (int64_t k = 1; k <= 3 * int64_t{st.nato}; ++k) comps.push_back(k);
    for (int64_t k = 3 * int64_t{st.nato} + 1; k <= 3 * int64_t{st.natc}; k += 5) comps.push_back(k);
    double worst = 0.0;
    for (const int64_t k : comps) {
      const double fd = (energy_at(k, h) - energy_at(k, -h)) / (2.0 * h);
      worst = std::max(worst, std::abs(r0.gr(k) - fd));
      EXPECT_NEAR(r0.gr(k), fd, 1e-4) << "component " << k << (k > 3 * st.nato ? " (pseudo-particle)" : "");
    }
    RecordProperty(std::string(c.name) + "_worst_difference", std::to_string(worst));
  }
}

TEST_F(PeriodicSolvent, OneAndThreeThreadsGiveTheSameEnergyAndGradient) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> e, g;
    for (int threads : {1, 3}) {
      run_example(c, threads);
      if (HasFatalFailure()) return;
      EnergyEngine engine{st};
      Array<double> x = st.g_x;
      const EnergyResult r = evaluate(engine, EnergyFrame{x}, EnergyRequest{});
      e.push_back(r.etot);
      g.push_back(0.0);
      for (int64_t k = 1; k <= 3 * int64_t{st.natc}; ++k) g.back() += r.gr(k) * r.gr(k);
    }
    // Thread sums added in another order: round-off of 1e-13 relative; the dipoles
    // converge to 1e-10 D from the same start, 1e-9 covers both.
    EXPECT_NEAR(e[0], e[1], 1e-9);
    EXPECT_NEAR(std::sqrt(g[0]), std::sqrt(g[1]), 1e-9);
  }
}

// The constant-pressure phase of fep_sodium_water_box (a generated level held still)
// ends at its report of step 50, halfway through the first window's 100 equilibration
// steps: from there on the box is the running mean of the phase, the level's
// particles move and count among the degrees of freedom, and the Ewald set-up is that
// of the new box, as a fresh set-up of it makes it; the energy and gradient of the
// final state then agree with central differences.
TEST_F(PeriodicSolvent, ConstantPressurePhaseEndsInAFixedBox) {
  copy_example_inputs(tmp, {"fep_sodium_water_box"});
  ASSERT_EQ(run_here("fep_sodium_water_box", 2), 0);
  const std::string listing = read_file(tmp / "work" / "sodium_water_box.out");
  // The report's volume, step by step (every 10 steps, 400 in all).
  std::vector<double> vol;
  for (const std::string& line : lines_with(listing, " Vol  :"))
    vol.push_back(std::strtod(line.c_str() + line.find(" Vol  :") + 7, nullptr));
  ASSERT_EQ(vol.size(), 40u);
  EXPECT_NE(vol[0], vol[3]);  // the barostat moves the box before the switch
  for (size_t k = 5; k < vol.size(); ++k) EXPECT_EQ(vol[k], vol[4]) << "report " << k + 1;
  EXPECT_NEAR(st.vbox, vol[4], 0.01);
  EXPECT_EQ(st.vbox, st.dlx * st.dly * st.dlz);
  EXPECT_NE(st.dlx, 18.0);
  EXPECT_FALSE(st.cmod_partp);
  ASSERT_GT(st.ntot_part, st.natc + 100);  // the generated level
  // Every particle moves: 3 N - 6 degrees of freedom, 3 more in a periodic box.
  EXPECT_EQ(st.ndfc, 3 * st.ntot_part - 6 + 3);
  // The temperature of the constant-volume phase stays near the thermostat's 300 K.
  const std::vector<std::string> temps = lines_with(listing, "    Temp :");
  ASSERT_EQ(temps.size(), 40u);
  for (size_t k = 5; k < temps.size(); ++k) {
    const double tk = std::strtod(temps[k].c_str() + temps[k].find(':') + 1, nullptr);
    EXPECT_GT(tk, 200.0) << "report " << k + 1;
    EXPECT_LT(tk, 400.0) << "report " << k + 1;
  }
  EnergyEngine engine{st};
  Array<double> x = st.g_x;
  const EnergyResult r0 = evaluate(engine, EnergyFrame{x}, EnergyRequest{});
  {
    Themes t(st);
    defper(st.stdout_mult_file, t.eopt, t.run, t.st, t.en, false);
    Array<double> x2 = x;
    EXPECT_EQ(evaluate(engine, EnergyFrame{x2}, EnergyRequest{}).etot, r0.etot);
  }
  // h and tolerance as above (the run's dipoles converge to 1e-8 D: the energy's
  // first-order error in them stays below 1e-7 kcal/mol over 2h, 1e-3 of the bound);
  // every third atom component, every 17th of the particles'.
  const double h = 1e-4;
  auto energy_at = [&](int64_t comp, double d) {
    Array<double> xd = x;
    xd(comp) += d;
    return evaluate(engine, EnergyFrame{xd}, EnergyRequest{}).etot;
  };
  for (int64_t k = 1; k <= 3 * int64_t{st.ntot_part}; k += k <= 3 * st.nato ? 3 : 17) {
    const double fd = (energy_at(k, h) - energy_at(k, -h)) / (2.0 * h);
    EXPECT_NEAR(r0.gr(k), fd, 1e-4) << "component " << k;
  }
}

}  // namespace
}  // namespace quendar::test
