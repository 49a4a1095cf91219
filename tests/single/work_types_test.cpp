// The work codes opt and vib run by the program on one water molecule of the example
// force field (fixed charges, polarizable oxygen).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/text_lines.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& f) {
  std::ifstream in(f);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program with `threads` threads on the fixture; returns its listing.
std::string run(int threads, int& status) {
  const fs::path dir = fs::temp_directory_path() / ("quendar_single_" + std::to_string(getpid()) + "_" +
                                                    std::to_string(threads));
  fs::remove_all(dir);
  fs::create_directories(dir / "w");
  fs::copy(fs::path(QUENDAR_SOURCE_DIR) / "examples" / "ff", dir / "ff", fs::copy_options::recursive);
  fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "single" / "donnee_opt_vib", dir / "donnee");
  for (const char* e : {".sle", ".xyz"})
    fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "driver" / (std::string("water") + e), dir / "w" / (std::string("water") + e));
  const std::string cmd = "cd '" + dir.string() + "' && OMP_DYNAMIC=false OMP_NUM_THREADS=" + std::to_string(threads) + " '" QUENDAR_EXE
                          "' donnee > exe.out 2>&1";
  const int rc = std::system(cmd.c_str());
  status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  const std::string listing = slurp(dir / "w" / "water.out");
  fs::remove_all(dir);
  return listing;
}

using quendar::test::lines_with;

TEST(WorkTypes, OptimiseThenVibrateWater) {
  int status = -1;
  const std::string s = run(1, status);
  EXPECT_EQ(status, 0) << s;
  EXPECT_NE(s.find("Optimized structure"), std::string::npos) << s;
  // The last optimisation report: gradient measure below 10^-4.
  const auto grads = lines_with(s, " grad : ");
  ASSERT_FALSE(grads.empty()) << s;
  EXPECT_LT(std::stod(grads.back().substr(grads.back().find(" grad : ") + 8, 12)), 1e-4);
  // Three internal modes of a bent triatomic, each changing the dipole of a charged
  // molecule.
  const auto modes = lines_with(s, "Frequence :");
  ASSERT_EQ(modes.size(), 3u) << s;
  for (const auto& m : modes) {
    EXPECT_GT(std::stod(m.substr(11, 11)), 1000.0) << m;
    EXPECT_GT(std::stod(m.substr(30, 9)), 0.0) << m;
  }
  EXPECT_NE(s.find("  V =     0.024465 m3 , P =    101325.00 Pa  M = 18.015 g/mol"), std::string::npos) << s;
  EXPECT_NE(s.find(" Energie de rot - trans      :       1.78"), std::string::npos) << s;

  // The same listing lines with several threads.
  int status3 = -1;
  const std::string s3 = run(3, status3);
  EXPECT_EQ(status3, 0);
  EXPECT_EQ(lines_with(s3, "Frequence :"), modes);
  EXPECT_EQ(lines_with(s3, "Entropie"), lines_with(s, "Entropie"));
}

}  // namespace
