// The measuring script of the example water (examples/water_properties.py) on a
// small box (64 waters) and short runs: the temperatures it prints per element add
// up to the listing's temperature; the Langevin stage brings the oxygens and the
// hydrogens to one temperature; the production part prints the density and the
// g(r) peak and writes g(r).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/fixture.hpp"

namespace quendar {
namespace {

namespace fs = std::filesystem;

struct ScriptRun {
  int status = -1;
  std::string output;
  fs::path dir;
};

class ExampleWaterScript : public test::ServiceTest {
 protected:
  const char* scratch_prefix() const override { return "quendar_water_script_"; }

  // The script on a box of 64 waters in tmp/<name>, its output kept.
  ScriptRun run_script(const std::string& name, const std::string& args) {
    ScriptRun r;
    r.dir = tmp / name;
    const fs::path log = tmp / (name + ".log");
    const std::string cmd = "python3 '" QUENDAR_SOURCE_DIR "/examples/water_properties.py' '" + r.dir.string() +
                            "' --edge 4 --threads 2 --blocks 2 --quendar '" QUENDAR_EXE "' " + args + " > '" +
                            log.string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.output = read_file(log);
    return r;
  }
};

// The rows "step T_O T_H" of the script's temperature table.
std::map<int, std::pair<double, double>> element_table(const std::string& out) {
  std::map<int, std::pair<double, double>> t;
  std::istringstream s(out.substr(out.find("     step        O        H")));
  std::string line;
  std::getline(s, line);
  while (std::getline(s, line)) {
    std::istringstream w(line);
    int step = 0;
    double o = 0.0, h = 0.0;
    if (!(w >> step >> o >> h)) break;
    t[step] = {o, h};
  }
  return t;
}

// The instantaneous temperatures of the reports of a listing, in order.
std::vector<double> listing_temperatures(const std::string& listing) {
  std::vector<double> t;
  const std::string key = "Temp :";
  for (size_t at = listing.find(key); at != std::string::npos; at = listing.find(key, at + key.size())) {
    size_t k = at + key.size();
    if (k >= listing.size() || !std::isspace(static_cast<unsigned char>(listing[k]))) continue;
    while (k < listing.size() && std::isspace(static_cast<unsigned char>(listing[k]))) ++k;
    const size_t end = listing.find_first_not_of("0123456789.", k);
    if (end == k) continue;
    t.push_back(std::stod(listing.substr(k, end - k)));
  }
  return t;
}

TEST_F(ExampleWaterScript, ElementTemperaturesAndEquipartition) {
  // 400 Langevin steps (reports every 20), then 60 steps at constant pressure.
  const ScriptRun lan = run_script("lan", "--langevin-ps 0.4 --npt-ps 0.06");
  ASSERT_EQ(lan.status, 0) << lan.output;
  const auto table = element_table(lan.output);
  const auto listing = listing_temperatures(read_file(lan.dir / "stage1.out"));
  ASSERT_GE(listing.size(), 10u);
  // The oxygens and hydrogens hold 1/3 and 2/3 of the atoms; the listing counts
  // 3N - 3 degrees of freedom (the centre of mass is fixed), the script 3 per atom.
  // Both print to 0.01 K and 0.1 K: 0.1 % covers the rounding.
  const double natoms = 192.0, dof_ratio = 3.0 * natoms / (3.0 * natoms - 3.0);
  for (int k = 1; k <= 9; ++k) {
    const int step = 20 * k;
    ASSERT_TRUE(table.count(step)) << step << "\n" << lan.output;
    const auto [t_o, t_h] = table.at(step);
    EXPECT_NEAR((t_o + 2.0 * t_h) / 3.0 * dof_ratio, listing[static_cast<size_t>(k - 1)],
                1e-3 * listing[static_cast<size_t>(k - 1)])
        << "step " << step;
  }
  // Over the second half of the stage (steps 200 to 380, once the friction of
  // 0.01/fs has acted on the oxygens for 200 fs) both elements are at one temperature
  // up to the fluctuation of the ten-block means: sqrt(2/192) = 10 % per block for
  // the 64 oxygens, about 4 % for the mean; 15 % of the mean is over three standard
  // deviations of the difference. A start with the same velocity distribution for
  // every mass has the oxygens at 2.5 times the hydrogens' temperature instead.
  double sum_o = 0.0, sum_h = 0.0;
  for (int step = 200; step <= 380; step += 20) {
    sum_o += table.at(step).first / 10.0;
    sum_h += table.at(step).second / 10.0;
  }
  EXPECT_LT(std::abs(sum_o - sum_h), 0.15 * (sum_o + 2.0 * sum_h) / 3.0) << lan.output;
  // The production part: density, peak and the g(r) file, with no pair of oxygens
  // closer than 2 Å.
  EXPECT_NE(lan.output.find("Density          :"), std::string::npos) << lan.output;
  EXPECT_NE(lan.output.find("O-O g(r) peak    :"), std::string::npos) << lan.output;
  std::ifstream gr(lan.dir / "gr_oo.dat");
  std::string head;
  std::getline(gr, head);
  double r = 0.0, g = 0.0, inner = 0.0;
  int rows = 0;
  while (gr >> r >> g) {
    ++rows;
    if (r < 2.0) inner += g;
  }
  EXPECT_EQ(rows, 400);
  EXPECT_EQ(inner, 0.0);
}

}  // namespace
}  // namespace quendar
