// Umbrella sampling as a user runs it: the five Na-O distance windows of the example
// run by dynamics, replayed, and the potential of mean force estimated after the last
// window; then the example's plot script draws the profile. The same over two Na-O
// distances on a grid of nine windows.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace {

namespace fs = std::filesystem;
using quendar::test::slurp;

// The numeric rows of a file, lines starting with '#' apart (their numbers after the
// '#' when `comments`).
std::vector<std::vector<double>> rows(const fs::path& p, bool comments) {
  std::istringstream in(slurp(p));
  std::vector<std::vector<double>> out;
  std::string line;
  while (std::getline(in, line)) {
    const bool hash = !line.empty() && line[0] == '#';
    if (hash != comments) continue;
    std::istringstream w(hash ? line.substr(1) : line);
    std::vector<double> v;
    std::string word;
    while (w >> word) v.push_back(word.find_first_of("0123456789") == std::string::npos ? NAN : std::strtod(word.c_str(), nullptr));
    if (!v.empty() && !std::isnan(v[0])) out.push_back(v);
  }
  return out;
}


TEST(UmbrellaRun, WindowsThroughDynamicsReplayAndEstimate) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("umbrella_run_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"pmf_na_water_dyn", "pmf_na_water"});
  const auto run = [&](const std::string& donnee) { return quendar::test::run_example(dir, donnee); };
  ASSERT_EQ(run("pmf_na_water_dyn"), 0) << slurp(dir / "pmf_na_water_dyn.log");
  ASSERT_EQ(run("pmf_na_water"), 0) << slurp(dir / "pmf_na_water.log");

  const std::string report = slurp(dir / "quendar_out.pmf");
  EXPECT_NE(report.find("  Ecriture du fichier work/na_water_30.prb"), std::string::npos) << report;
  EXPECT_NE(report.find("   - Nombre d iteration SCF        : "), std::string::npos) << report;
  EXPECT_EQ(report.find("Warning"), std::string::npos) << report;

  // One line per window: the restraint's reference is the window's start distance.
  const auto windows = rows(dir / "work" / "na_water_30.prb", true);
  ASSERT_EQ(windows.size(), 5u);
  for (size_t j = 0; j < 5; ++j) {
    EXPECT_NEAR(windows[j][0], 2.2 + 0.2 * double(j), 1e-8);
    EXPECT_GT(windows[j][2], 0.0);  // each window spreads over several bins
  }
  // The histograms: every bin of 1.9..3.3 Å, each window normalised.
  const auto bins = rows(dir / "work" / "na_water_30.prb", false);
  ASSERT_EQ(bins.size(), 71u);
  for (size_t k = 1; k <= 5; ++k) {
    double total = 0.0;
    for (const auto& b : bins) total += b[k];
    EXPECT_NEAR(total, 1.0, 71 * 5e-9) << "window " << k;  // f14.8 rounding per bin
  }

  // The profiles over the populated bins, 0.02 Å apart, each with its minimum at 0.
  const auto pmf = rows(dir / "work" / "na_water_30.pmf", false);
  ASSERT_GT(pmf.size(), 20u);
  double low[4] = {1e9, 1e9, 1e9, 1e9};
  for (size_t t = 0; t < pmf.size(); ++t) {
    ASSERT_EQ(pmf[t].size(), 5u);
    if (t > 0) {
      EXPECT_NEAR(pmf[t][0] - pmf[t - 1][0], 0.02, 1e-7);
    }
    for (int c = 0; c < 4; ++c)
      if (std::isfinite(pmf[t][size_t(c + 1)])) low[c] = std::min(low[c], pmf[t][size_t(c + 1)]);
  }
  for (double l : low) EXPECT_EQ(l, 0.0);
  // WHAM and umbrella integration read the same samples by different routes: between
  // the outer windows' means they agree to the statistics of 1 ps windows (a few
  // tenths of kcal/mol per bin from some twenty independent samples a window); 0.6.
  for (const auto& r : pmf)
    if (r[0] >= windows[0][1] && r[0] <= windows[4][1]) {
      EXPECT_NEAR(r[1], r[3], 0.6) << "at " << r[0];
      EXPECT_NEAR(r[2], r[3], 0.6) << "at " << r[0];
    }

  // The plot beside the example.
  if (std::system("/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1") != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "python3-matplotlib is not installed: the plot is not drawn";
  }
  const std::string plot = "/usr/bin/python3 '" + std::string(QUENDAR_SOURCE_DIR) + "/examples/pmf_plot.py' '" +
                           (dir / "work" / "na_water_30.pmf").string() + "' '" + (dir / "pmf.png").string() + "'";
  ASSERT_EQ(std::system(plot.c_str()), 0);
  EXPECT_GT(fs::file_size(dir / "pmf.png"), 1000u);
  fs::remove_all(dir);
}

TEST(UmbrellaRun, TwoDistancesOnAGridOfWindows) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("umbrella_run_2d_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"pmf2d_na_water_dyn", "pmf2d_na_water"});
  ASSERT_EQ(quendar::test::run_example(dir, "pmf2d_na_water_dyn"), 0) << slurp(dir / "pmf2d_na_water_dyn.log");
  ASSERT_EQ(quendar::test::run_example(dir, "pmf2d_na_water"), 0) << slurp(dir / "pmf2d_na_water.log");
  const std::string report = slurp(dir / "quendar_out.pmf");
  EXPECT_NE(report.find("  Ecriture du fichier work/na_2w_28_28.pmf"), std::string::npos) << report;
  EXPECT_EQ(report.find("Warning"), std::string::npos) << report;

  // One .prb row per point of the 15 x 15 grid (0.1 Å from 1.9 to 3.3 Å, the first
  // distance running fastest): the two distances, the nine windows' normalised
  // histograms and the unbiased probability, which sums to 1.
  const auto prb = rows(dir / "work" / "na_2w_28_28.prb", false);
  ASSERT_EQ(prb.size(), 225u);
  std::vector<double> total(10, 0.0);
  for (size_t i = 0; i < prb.size(); ++i) {
    ASSERT_EQ(prb[i].size(), 12u);
    EXPECT_NEAR(prb[i][0], 1.9 + 0.1 * double(i % 15), 1e-8);
    EXPECT_NEAR(prb[i][1], 1.9 + 0.1 * double(i / 15), 1e-8);
    for (size_t k = 2; k < 12; ++k) total[k - 2] += prb[i][k];
  }
  for (double t : total) EXPECT_NEAR(t, 1.0, 225 * 5e-9);  // f14.8 rounding per point

  // The profile: minimum 0, infinite where no window reached, -kT ln P elsewhere.
  const auto pmf = rows(dir / "work" / "na_2w_28_28.pmf", false);
  ASSERT_EQ(pmf.size(), 225u);
  const double kt = 0.001986266113817692 * 300.0;
  double low = 1e9, pmax = 0.0;
  for (const auto& r : prb) pmax = std::max(pmax, r[11]);
  for (size_t i = 0; i < pmf.size(); ++i) {
    ASSERT_EQ(pmf[i].size(), 3u);
    if (prb[i][11] == 0.0) {
      EXPECT_FALSE(std::isfinite(pmf[i][2])) << i;  // "Infinity", read as not a number
      continue;
    }
    low = std::min(low, pmf[i][2]);
    // Both from the printed 8 decimals: to 1e-3 where P > 1e-3 of its largest value.
    if (prb[i][11] > 1e-3 * pmax) {
      EXPECT_NEAR(pmf[i][2], -kt * std::log(prb[i][11] / pmax), 1e-3) << i;
    }
  }
  EXPECT_EQ(low, 0.0);
  // The two waters are alike and the windows are placed alike along both distances:
  // the profile is symmetric under their exchange, to the statistics of 1 ps windows
  // (a few tenths of kcal/mol per bin, as for one distance; 0.6) where it lies within
  // 1.5 kcal/mol of its minimum.
  for (size_t i = 0; i < 225; ++i) {
    const size_t j = (i % 15) * 15 + i / 15;
    if (pmf[i][2] < 1.5 && pmf[j][2] < 1.5) {
      EXPECT_NEAR(pmf[i][2], pmf[j][2], 0.6) << pmf[i][0] << " " << pmf[i][1];
    }
  }
  fs::remove_all(dir);
}

}  // namespace
