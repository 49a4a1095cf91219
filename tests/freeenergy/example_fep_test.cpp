// The README's free-energy example run as a user would: TI of halving the sodium
// cation's charge among six waters, its result lines and its summary.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/md_fixture.hpp"
#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace {

namespace fs = std::filesystem;
using quendar::test::slurp;

TEST(FepExample, ThermodynamicIntegrationOfTheCationCharge) {
  const fs::path dir = fs::temp_directory_path() / ("quendar_fep_example_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  quendar::test::copy_example_inputs(dir, {"fep_sodium_water"});
  const std::string cmd =
      "cd '" + dir.string() + "' && OMP_NUM_THREADS=2 '" QUENDAR_EXE "' fep_sodium_water > exe.log 2>&1";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << slurp(dir / "exe.log");
  const std::string listing = slurp(dir / "work" / "sodium_water.out");
  EXPECT_EQ(quendar::test::lines_with(listing, "   dF/d(1-lambda) : ").size(), 5u) << listing;
  // The total-energy rows of the summary: window, lambda, width, cumulative free
  // energy, window mean, spread, and the path free energy.
  std::istringstream fep(slurp(dir / "work" / "sodium_water.fep"));
  std::string line;
  std::vector<double> lambda, mean, cum;
  double dg = NAN, init = NAN, fin = NAN;
  while (std::getline(fep, line)) {
    if (line.rfind("#   Extrapolated values in 1 :", 0) == 0 && std::isnan(init)) init = std::stod(line.substr(30));
    if (line.rfind("#   Extrapolated values in 0 :", 0) == 0 && std::isnan(fin)) fin = std::stod(line.substr(30));
    if (line.rfind("#   EXtrapolated DG values :", 0) == 0) {
      dg = std::stod(line.substr(28));
      break;
    }
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    int i = 0;
    double l = 0, width = 0, f = 0, m = 0;
    if (w >> i >> l >> width >> f >> m) lambda.push_back(l), cum.push_back(f), mean.push_back(m);
  }
  ASSERT_EQ(lambda.size(), 5u);
  // The path closes by trapezoids: between the windows with their means, at the
  // ends with the extrapolated values; each printed number is rounded to 5e-4, and
  // the sum of about ten of them weighted below 1 keeps within 5e-3.
  double path = cum.back() + 0.5 * (1.0 - lambda.front()) * (init + mean.front()) +
                0.5 * lambda.back() * (mean.back() + fin);
  EXPECT_NEAR(dg, path, 5e-3);
  double trapezoids = 0.0;
  for (size_t w = 1; w < 5; ++w) trapezoids += 0.5 * (mean[w - 1] + mean[w]) * (lambda[w - 1] - lambda[w]);
  EXPECT_NEAR(cum.back(), trapezoids, 5e-3);
  // Halving the cation's charge costs solvation free energy.
  EXPECT_GT(dg, 10.0);
  fs::remove_all(dir);
}

// The example's parameter file as an optimisation: the alchemical section is read
// and the optimisation runs without it (it reached an end-1 type of the sites that
// nothing had set, out of the type table's bounds), to the structure and energy of
// the same optimisation without the section.
TEST(FepExample, OptimisationWithTheAlchemicalSectionRunsAtEndOne) {
  const fs::path dir = fs::temp_directory_path() / ("quendar_fep_opt_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  quendar::test::copy_example_inputs(dir, {"fep_sodium_water"});
  std::string text = slurp(dir / "fep_sodium_water");
  text.replace(text.find("Type de calcul : dyT NVT"), 24, "Type de calcul : opt");
  std::ofstream(dir / "with_section") << text;
  const size_t a = text.find("----------------------------\n|     Options Alchemy    |");
  const size_t b = text.find("--------------------------\n|   Fichiers a analyser  |");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  std::ofstream(dir / "without_section") << text.substr(0, a) + text.substr(b);
  std::string energy[2];
  for (int k = 0; k < 2; ++k) {
    const std::string cmd = "cd '" + dir.string() + "' && OMP_NUM_THREADS=1 '" QUENDAR_EXE "' " +
                            (k == 0 ? "with_section" : "without_section") + " > exe.log 2>&1";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << slurp(dir / "exe.log");
    const std::string listing = slurp(dir / "work" / "sodium_water.out");
    const auto totals = quendar::test::lines_with(listing, "  Total energy               :");
    ASSERT_GE(totals.size(), 2u) << listing;
    energy[k] = totals.back();
  }
  EXPECT_EQ(energy[0], energy[1]);
  fs::remove_all(dir);
}

}  // namespace
