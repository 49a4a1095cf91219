// The worked examples of the README for QUD and ent, run by the program on a copy
// of the example inputs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../dynamics/md_fixture.hpp"
#include "analysis_section.hpp"
#include "support/documented.hpp"
#include "support/example_inputs.hpp"

namespace quendar::test {
namespace {

class ExamplesTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quendar_single_examples_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::pair<int, std::string> run_file(const char* f) {
    const std::string cmd = "cd " + dir.string() + " && OMP_NUM_THREADS=2 " QUENDAR_EXE " " + f + " > /dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir / "work" / "water_hexamer.out")};
  }
};

TEST_F(ExamplesTest, StoredRunThenQuench) {
  copy_example_inputs(dir, {"dyn_hexamer_nvt", "qud_hexamer"});
  const auto [s1, dyn] = run_file("dyn_hexamer_nvt");
  ASSERT_EQ(s1, 0) << dyn;
  const auto [s2, qud] = run_file("qud_hexamer");
  ASSERT_EQ(s2, 0) << qud;
  EXPECT_NE(qud.find("    Recherche de minima par quenching dynamique   "), std::string::npos) << qud;
  std::vector<double> quenched;
  for (const std::string& l : lines_of(qud))
    if (l.find("  Quenched energy Epot : ") == 0) quenched.push_back(std::stod(l.substr(25, 12)));
  ASSERT_EQ(quenched.size(), 4u) << qud;
  // 18 atoms: a count line, an energy line and 18 atom lines per frame.
  EXPECT_EQ(lines_of(slurp(dir / "work" / "water_hexamer.DQD")).size(), 4u * 20u);
  const std::vector<std::string> min = lines_of(slurp(dir / "work" / "water_hexamer.min"));
  ASSERT_EQ(min.size(), 19u);
  const size_t best = std::min_element(quenched.begin(), quenched.end()) - quenched.begin();
  EXPECT_EQ(std::stod(min[0].substr(26, 12)), quenched[best]);  // both printed f12.3
  EXPECT_EQ(std::stoi(min[0].substr(min[0].rfind(':') + 1)), int(10 * (best + 1)));
  EXPECT_TRUE(documented("docs/quench-and-covariance.md",
                         "ends the quenches at " + decimals(quenched[0], 2) + ", " + decimals(quenched[1], 2) + ", " +
                             decimals(quenched[2], 2) + " and " + decimals(quenched[3], 2) + " kcal/mol"));
}

TEST_F(ExamplesTest, CovarianceRunThenEnt) {
  copy_example_inputs(dir, {"dyn_hexamer_cov", "ent_hexamer"});
  const auto [s1, dyn] = run_file("dyn_hexamer_cov");
  ASSERT_EQ(s1, 0) << dyn;
  EXPECT_NE(dyn.find("  Sauvegarde de la matrice de covariance .cx2"), std::string::npos) << dyn;
  const std::vector<std::string> cx2 = lines_of(slurp(dir / "work" / "water_hexamer.cx2"));
  // The header, then three records per oxygen; 40 samples (one per step).
  ASSERT_EQ(cx2.size(), 1u + 18u);
  EXPECT_EQ(cx2[0].substr(164, 12), "        40.0");
  const auto [s2, ent] = run_file("ent_hexamer");
  EXPECT_EQ(s2, 0) << ent;
  // The listing says what was read, from where, and that no entropy came of it.
  const std::string read_back =
      " Covariance data read back from work/water_hexamer.cx2 : 40 samples of 6 atoms (the atoms other than "
      "hydrogens); the file is complete for them. No entropy is computed from it by this build.";
  EXPECT_NE(ent.find(read_back), std::string::npos) << ent;
  EXPECT_TRUE(documented("docs/quench-and-covariance.md", "\"" + read_back + "\""));
  // Without the file: a framed stop naming it.
  fs::remove(dir / "work" / "water_hexamer.cx2");
  const auto [s3, none] = run_file("ent_hexamer");
  EXPECT_EQ(s3, 1);
  EXPECT_NE(none.find("water_hexamer.cx2 cannot be opened"), std::string::npos) << none;
  EXPECT_FALSE(fs::exists(dir / "work" / "water_hexamer.cx2"));
}

}  // namespace
}  // namespace quendar::test
