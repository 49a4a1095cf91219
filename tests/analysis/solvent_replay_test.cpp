// The solvent structure of a replayed run of a periodic water box: the O-O radial
// distribution of the .gdi file against MDAnalysis InterRDF on the same frames (the
// models of the replay's PDB file), and the intramolecular angle distribution of the
// .gda file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/box_runs.hpp"
#include "dynamics/md_fixture.hpp"
#include "state/constants.hpp"
#include "support/documented.hpp"
#include "support/example_inputs.hpp"

namespace quendar::test {
namespace {

// The analysis section of the replay with the O-O distribution (type 10 around type
// 10) and the H-O-H angles within 1.2 Å of the oxygens switched on.
std::string solvent_section() {
  std::string s = slurp(fs::path(QUENDAR_TEST_DATA) / "analysis" / "replay_section.txt");
  const std::pair<std::string, std::string> edits[] = {
      {"@NITINI@", "5"},
      {"@NITFIN@", "20"},
      {"@NDQM@", "1"},
      {"@PDB@", "Yes"},
      {"   - distributions                   : No", "   - distributions                   : Yes"},
      {": 1 atom 3 type", ": 10 type 10 type"},
      {"   - distributions angulaires        : No", "   - distributions angulaires        : Yes"},
      {": 1 atom 2 type 3 Gmas", ": 2 type 1 type 2 type"},
      {"   - rayon angles                    : 3.0", "   - rayon angles                    : 1.2"},
  };
  for (const auto& [from, to] : edits) {
    const size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
  }
  return s + "\n";
}

// The 64 polarizable waters of a cube of 12.43 Å, relaxed at 300 K: a liquid.
class SolventReplay : public MdTest {
 protected:
  void SetUp() override {
    MdTest::SetUp();
    for (const char* ext : {".sle", ".xyz"})
      fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "periodic" / (std::string("tippp64") + ext),
                    tmp / "w" / (std::string("tippp64") + ext));
  }
};

TEST_F(SolventReplay, WaterBoxAgainstInterRDF) {
  if (std::system("/usr/bin/python3 -c 'import MDAnalysis' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-mdanalysis is not installed (scripts/test installs it)";
  // 20 steps of 0.5 fs, a frame every 5 steps.
  MdRun r = polarizable_box("tippp64");
  r.work = "dyT";
  r.ensemble = "NVT";
  r.nstepd = 20;
  r.nout = 5;
  r.noutput = 2;
  ASSERT_EQ(run(r), 0) << listing;
  r.work = "tra";
  r.sections = solvent_section();
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_NE(listing.find("nombre de points analyses :        4"), std::string::npos) << listing;
  const fs::path w = tmp / "w";

  // Windows of 0.25 Å from 2.5 Å to 6 Å, inside the half edge where InterRDF's
  // minimum-image distances are complete.
  const fs::path out = tmp / "rdf.txt";
  const std::string cmd = "/usr/bin/python3 " QUENDAR_SOURCE_DIR "/tests/analysis/interrdf.py " +
                          (w / "tippp64_tra.pdb").string() + " " + (w / "tippp64.gdi").string() + " 6.0 0.25 > " +
                          out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::istringstream in(slurp(out));
  double lo, hi, pairs, ours, peer;
  int windows = 0;
  while (in >> lo >> hi >> pairs >> ours >> peer) {
    SCOPED_TRACE(testing::Message() << lo << " - " << hi << " Å, " << pairs << " pairs");
    // Both sides count the same pairs; the PDB models hold three decimals, so pairs
    // within about 2e-3 Å of a window edge may fall on the other side: well under 1 %
    // of a window of 0.25 Å with a hundred pairs or more, 2 % is the bound asked.
    if (pairs < 100.0) continue;
    ++windows;
    EXPECT_NEAR(ours / peer, 1.0, 0.02) << ours << " " << peer;
  }
  EXPECT_GE(windows, 8) << slurp(out);

  // The angle file: one H-O-H angle per water and frame, shared by the 64 centres of
  // the distribution: its values sum to 1.
  std::ifstream gda(w / "tippp64.gda");
  std::string header;
  std::getline(gda, header);
  double angle, value, sum = 0.0, first = 0.0;
  int lines = 0, filled = 0;
  while (gda >> angle >> value) {
    ++lines;
    sum += value;
    first += angle * value;
    if (value != 0.0) ++filled;
  }
  EXPECT_EQ(lines, 1801);
  // Each line holds four decimals: the sum is 1 to half a unit of the last decimal
  // per line that holds a count.
  EXPECT_NEAR(sum, 1.0, 5e-5 * filled + 1e-12);
  // The mean angle of the same models computed directly. The histogram's mean is
  // that of 0.1° bins (the half counts in bins n and n+1 centre it) from values of
  // four decimals, whose rounding weighs the lines by up to 3 %: with a spread of
  // some 6°, 0.3° bounds the difference.
  const fs::path ang = tmp / "angles.txt";
  const std::string acmd = "/usr/bin/python3 " QUENDAR_SOURCE_DIR "/tests/analysis/water_angles.py " +
                           (w / "tippp64_tra.pdb").string() + " > " + ang.string();
  ASSERT_EQ(std::system(acmd.c_str()), 0);
  std::istringstream am(slurp(ang));
  double mean_angle = 0.0;
  int count = 0;
  am >> mean_angle >> count;
  EXPECT_EQ(count, 256);
  EXPECT_NEAR(first / sum, mean_angle, 0.3);
}

// The example pair dyn_water_box64 and tra_water_box64 through the executable, and
// the plot script beside them: the .gdi file holds the box's density, and its running
// coordination number reaches that of the uniform density beyond the second shell.
TEST(SolventExample, WaterBoxDistributionAndPlot) {
  const fs::path dir = fs::temp_directory_path() / ("quendar_gdi_example_" + std::to_string(getpid()));
  fs::remove_all(dir);
  copy_example_inputs(dir, {"dyn_water_box64", "tra_water_box64"});
  for (const char* f : {"dyn_water_box64", "tra_water_box64"}) {
    const std::string cmd = "cd " + dir.string() + " && OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive " QUENDAR_EXE " " +
                            f + " > /dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << f << "\n" << slurp(dir / "work" / "water_box64.out");
  }
  const std::string listing = slurp(dir / "work" / "water_box64.out");
  EXPECT_NE(listing.find("nombre de points analyses :       20"), std::string::npos) << listing;
  // The table script on the dynamics' listing (kept by the replay as its back-up): a
  // row per report with the step, the listing's temperature and pressure, the box
  // volume and the density of 64 waters in it; the guide quotes the pressures of the
  // first and the last report. Given the kept listing alone, the script finds the
  // structure file of its structure and names the table after the kept listing.
  const fs::path dyn = dir / "work" / "#water_box64.out.1#";
  ASSERT_TRUE(fs::exists(dyn));
  const std::string dyn_listing = slurp(dyn);
  const std::string table = "cd " + dir.string() + " && /usr/bin/python3 " QUENDAR_SOURCE_DIR
                            "/examples/listing_series.py 'work/#water_box64.out.1#' > /dev/null";
  ASSERT_EQ(std::system(table.c_str()), 0);
  std::ifstream csv(dir / "work" / "water_box64.out.1.csv");
  std::string head, row;
  std::getline(csv, head);
  EXPECT_EQ(head.rfind("step,time_ps,T_K,P_atm,volume_A3,density_g_cm3,Etot_kcal_mol,Epot_kcal_mol,Ecin_kcal_mol,", 0),
            0u)
      << head;
  std::vector<std::vector<double>> series;
  while (std::getline(csv, row)) {
    std::vector<double> v;
    std::istringstream w(row);
    for (std::string f; std::getline(w, f, ',');) v.push_back(f.empty() ? NAN : std::stod(f));
    series.push_back(v);
  }
  const auto temps = lines_with(dyn_listing, "    Temp :");
  ASSERT_EQ(series.size(), 20u);
  ASSERT_EQ(temps.size(), 20u);
  for (size_t k = 0; k < series.size(); ++k) {
    EXPECT_EQ(series[k][0], 10.0 * double(k + 1));
    EXPECT_NEAR(series[k][1], 0.01 * double(k + 1), 1e-12);  // 1 fs steps
    // "    Temp :   T     Pres :   P     Vol  :   V"
    std::vector<double> tpv;
    for (const char* label : {"Temp :", "Pres :", "Vol  :"})
      tpv.push_back(std::stod(temps[k].substr(temps[k].find(label) + 6)));
    EXPECT_NEAR(series[k][2], tpv[0], 1e-9) << temps[k];
    EXPECT_NEAR(series[k][3], tpv[1], 0.05) << temps[k];  // the table keeps 6 significant digits
    EXPECT_NEAR(series[k][4], tpv[2], 0.05) << temps[k];
    // 64 waters of 18.015 amu in the volume, in g/cm3.
    EXPECT_NEAR(series[k][5], 64 * 18.015 / tpv[2] * 1.66053906660, 1e-5) << temps[k];
  }
  EXPECT_TRUE(documented("docs/trajectory-analysis.md",
                         "its pressure is " + decimals(series.front()[3], 0) + " atm at the first report"));
  EXPECT_TRUE(documented("docs/trajectory-analysis.md", "(" + decimals(series.back()[3], 0) + " atm at step 200)"));
  std::ifstream gdi(dir / "work" / "water_box64.gdi");
  std::string header;
  std::getline(gdi, header);
  // 64 waters in the cube of 12.429569 Å.
  const double rho = 64.0 / std::pow(12.429569, 3);
  const size_t at = header.find("densite");
  ASSERT_NE(at, std::string::npos) << header;
  EXPECT_NEAR(std::stod(header.substr(at + 7, 11)), rho, 1e-6);
  double d, g, s, mu, s6 = 0.0;
  int lines = 0;
  // The plot's points: g(r)/rho averaged over windows of ten lines (0.1 A) up to 6.2 A.
  double window_r = 0.0, window_g = 0.0, peak_r = 0.0, peak_g = -1.0;
  while (gdi >> d >> g >> s >> mu) {
    ++lines;
    if (std::abs(d - 6.0) < 1e-6) s6 = s;
    if (d > 6.2 + 1e-9) continue;
    window_r += d / 10.0, window_g += g / rho / 10.0;
    if (lines % 10 == 0) {
      if (window_g > peak_g) peak_g = window_g, peak_r = window_r;
      window_r = window_g = 0.0;
    }
  }
  EXPECT_EQ(lines, 5000);
  EXPECT_TRUE(documented("docs/trajectory-analysis.md", "the O–O g(r) peaks near " + decimals(peak_r, 1) +
                                                            " Å with a height of " + decimals(peak_g, 2) + "."));
  // g(r) is near 1 from the second shell on: at 6 Å the coordination number is that
  // of the uniform density to the 10 % that 20 frames of 64 waters leave.
  EXPECT_NEAR(s6 / (rho * 4.0 / 3.0 * constants::pi * 216.0), 1.0, 0.1) << s6;
  for (const char* ext : {".gda", ".axe"}) EXPECT_TRUE(fs::exists(dir / "work" / ("water_box64" + std::string(ext)))) << ext;
  if (std::system("/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1") == 0) {
    const std::string plot = "cd " + dir.string() + " && /usr/bin/python3 " QUENDAR_SOURCE_DIR
                             "/examples/plot_gdi.py work/water_box64.gdi gdr.png";
    EXPECT_EQ(std::system(plot.c_str()), 0);
    EXPECT_GT(fs::file_size(dir / "gdr.png"), 1000u);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quendar::test
