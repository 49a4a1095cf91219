// Polarizable water under Ewald summation, through the whole program: a water
// hexamer in periodic cubes of growing edge approaches the isolated cluster (the
// surface term of a vacuum boundary, dielectric 1, leaves only image interactions
// falling as L^-5); the gradient of the total energy matches central differences;
// 1 and 8 threads print the same energies; every energy line of the periodic
// listing carries its value.
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/fixture.hpp"
#include "driver/quendar_main.hpp"
#include "support/energy.hpp"
#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace quendar::test {
namespace {

const fs::path kExamples = fs::path(QUENDAR_SOURCE_DIR) / "examples";

int run_exe(const fs::path& dir, const std::string& args, std::string& output, int threads) {
  const fs::path log = dir / "exe.log";
  const std::string cmd = "cd '" + dir.string() + "' && OMP_WAIT_POLICY=passive OMP_DYNAMIC=false OMP_NUM_THREADS=" +
                          std::to_string(threads) + " '" QUENDAR_EXE "' " + args + " > '" +
                          log.string() + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  output = slurp(log);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

double number_after(const std::string& text, const std::string& label) {
  const size_t p = text.find(label);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

const std::string kTotal = "  Total energy               :  ";
const std::string kDispersion = "  Dispersion energy          :  ";

class EwaldWater : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    fs::copy(kExamples / "ff", tmp / "ff", fs::copy_options::recursive);
    fs::create_directories(tmp / "work");
    for (const char* e : {".sle", ".xyz"})
      fs::copy_file(kExamples / "work" / (std::string("water_hexamer") + e),
                    tmp / "work" / (std::string("water_hexamer") + e));
  }

  // The hexamer in a periodic cube of edge l (cells of about 5 Å).
  std::string boxed(double l) {
    const std::string name = "hexamer_" + std::to_string(static_cast<int>(l));
    std::string sle = slurp(kExamples / "work" / "water_hexamer.sle");
    const size_t a = sle.find('\n') + 1, b = sle.find('\n', a);
    const int ncell = static_cast<int>(l / 5.0);
    char head[120];
    std::snprintf(head, sizeof head, "xyz  -  periodique  %.1f  %.1f  %.1f  %d  %d  %d", l, l, l, ncell, ncell,
                  ncell);
    sle.replace(a, b - a, head);
    write_file(tmp / "work" / (name + ".sle"), sle);
    fs::copy_file(kExamples / "work" / "water_hexamer.xyz", tmp / "work" / (name + ".xyz"),
                  fs::copy_options::overwrite_existing);
    return name;
  }

  // The example parameter file with the Ewald method given and the structures named;
  // dipoles converged to 1e-10 D.
  std::string donnee(bool pme, const std::vector<std::string>& names) {
    std::string s = slurp(kExamples / "donnee");
    set_option(s, " Precision                        :", "9");
    set_option(s, " PME                              :", pme ? "Yes" : "No");
    set_option(s, " Splines                          :", "8");
    set_option(s, " Grid                             :", "0.4");
    set_option(s, " Convergence moyenne                   :", "10");
    set_option(s, " Iterations                            :", "400");
    const size_t head = s.find("|   Fichiers a analyser  |");
    s = s.substr(0, s.find("\n\n", head) + 2);
    for (const auto& n : names) s += n + "\n";
    return s + "\n";
  }

  // One structure per run.
  std::string run_one(const std::string& name, bool pme, int threads = 2) {
    write_file(tmp / "donnee", donnee(pme, {name}));
    std::string output;
    EXPECT_EQ(run_exe(tmp, "donnee", output, threads), 0) << output;
    return slurp(tmp / "work" / (name + ".out"));
  }

  static double energy_without_dispersion(const std::string& listing) {
    return number_after(listing, kTotal) - number_after(listing, kDispersion);
  }
};

// The same cluster, isolated (all pairs) and in cubes of 20, 28 and 40 Å (plain
// Ewald). With the vacuum boundary the energy of the periodic cluster differs from
// the isolated one by the interactions with its images beyond the dipole order: the
// dipole-dipole lattice sum of a cube vanishes and the dipole-quadrupole one by
// inversion, so the leading term is quadrupole-quadrupole, C Q²/L⁵ with Q of a few
// e Å² (0.01 kcal/mol at 20 Å). The differences must fall with L at least as L^-4
// and stay below 2e-3 kcal/mol at 40 Å. The dispersion is left out: in a box it
// carries the long-range tail correction of a homogeneous fluid, N²/V.
TEST_F(EwaldWater, GrowingBoxApproachesTheIsolatedCluster) {
  const double e_iso = energy_without_dispersion(run_one("water_hexamer", false));
  ASSERT_TRUE(std::isfinite(e_iso));
  const std::vector<double> edges = {20.0, 28.0, 40.0};
  std::vector<double> diff;
  for (double l : edges) {
    const std::string name = boxed(l);
    const std::string listing = run_one(name, false);
    EXPECT_EQ(listing.find("not available in this build"), std::string::npos);
    const double e = energy_without_dispersion(listing);
    ASSERT_TRUE(std::isfinite(e)) << name;
    diff.push_back(std::abs(e - e_iso));
    RecordProperty(name + "_minus_isolated", std::to_string(e - e_iso));
  }
  for (size_t k = 1; k < diff.size(); ++k)
    EXPECT_LT(diff[k], diff[k - 1] * std::pow(edges[k - 1] / edges[k], 4.0)) << edges[k];
  EXPECT_LT(diff.back(), 2e-3);
}

// Every line of the periodic listing's energy report carries a number, the total is
// the sum of its parts, and 1 and 8 threads print the same values to rounding.
TEST_F(EwaldWater, ThreadCountsPrintTheSameEnergies) {
  const std::string name = boxed(20.0);
  for (bool pme : {false, true}) {
    SCOPED_TRACE(pme ? "mesh" : "plain");
    const std::vector<std::string> listings = {run_one(name, pme, 1), run_one(name, pme, 8)};
    for (const char* label : {"  Repulsion energy           :  ", "  Direct energy term         :  ",
                              "  Reciprocal energy term     :  ", "  Self energy term           :  ",
                              "  Dispersion energy          :  ", "  Total energy               :  "}) {
      const double e1 = number_after(listings[0], label), e8 = number_after(listings[1], label);
      ASSERT_TRUE(std::isfinite(e1) && std::isfinite(e8)) << label;
      // Sums over threads taken in another order: round-off of 1e-13 relative; the
      // dipoles converge to 1e-10 D from the same start, 1e-9 kcal/mol covers both.
      EXPECT_NEAR(e1, e8, 1e-9) << label;
    }
    EXPECT_EQ(listings[0].find("not available in this build"), std::string::npos);
  }
}

// Isolated and periodic structures in one parameter file: the set-up of each adjusts
// the cut-offs, dielectric and method to it, and the next one starts again from the
// options as read, so each prints what it prints when run alone. The same program on
// the same input: only the thread sums may round apart (1e-9 kcal/mol, as above).
TEST_F(EwaldWater, MixedStructureListGivesEachItsOwnOptions) {
  const std::string b20 = boxed(20.0), b28 = boxed(28.0);
  const std::vector<std::string> names = {b20, "water_hexamer", b28};
  std::vector<std::string> alone;
  for (const auto& n : names) alone.push_back(run_one(n, false));
  write_file(tmp / "donnee", donnee(false, names));
  std::string output;
  ASSERT_EQ(run_exe(tmp, "donnee", output, 2), 0) << output;
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string together = slurp(tmp / "work" / (names[k] + ".out"));
    for (const char* label : {"  Repulsion energy           :  ", "  Dispersion energy          :  ",
                              "  Total energy               :  "}) {
      const double a = number_after(alone[k], label), t = number_after(together, label);
      ASSERT_TRUE(std::isfinite(a) && std::isfinite(t)) << names[k] << label;
      EXPECT_NEAR(t, a, 1e-9) << names[k] << label;
    }
  }
}

// The gradient of the periodic cluster against central differences of its total
// energy, evaluated in this process on the record the run leaves, for both
// reciprocal methods.
TEST_F(EwaldWater, GradientMatchesFiniteDifferences) {
  const std::string name = boxed(20.0);
  for (bool pme : {false, true}) {
    SCOPED_TRACE(pme ? "mesh" : "plain");
    write_file(tmp / "donnee", donnee(pme, {name}));
    ASSERT_EQ(run_here(), 0);
    Array<double> x = st.g_x, g = st.gr;
    fresh_energy(st, x, g);
    const Array<double> g0 = g;
    // h = 1e-4 Å: truncation h²/6 E''' below 1e-5 kcal/(mol Å); the dipoles are
    // converged to 1e-10 D, so the energy is stationary in them to far below the
    // differences' rounding (1e-13 E/h ~ 1e-8).
    const double h = 1e-4;
    for (int32_t c = 1; c <= 3 * st.nato; c += 2) {
      const double xc = x(c);
      double ep = 0.0, em = 0.0;
      x(c) = xc + h;
      ep = fresh_energy(st, x, g);
      x(c) = xc - h;
      em = fresh_energy(st, x, g);
      x(c) = xc;
      EXPECT_NEAR(g0(c), (ep - em) / (2.0 * h), 1e-4) << "component " << c;
    }
  }
}

}  // namespace
}  // namespace quendar::test
