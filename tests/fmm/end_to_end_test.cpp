// The tree method through the executable: the example structures run with the
// tree multipole method at its exact limit (every pair summed directly) print the
// Coulomb and polarization energies of the all-pairs method.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace {

namespace fs = std::filesystem;
using quendar::test::slurp;

double number_after(const std::string& text, const std::string& label) {
  const size_t p = text.find(label);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

int run(const fs::path& dir, const std::string& donnee, int threads) {
  const std::string cmd = "cd '" + dir.string() + "' && OMP_WAIT_POLICY=passive OMP_DYNAMIC=false OMP_NUM_THREADS=" +
                          std::to_string(threads) + " '" QUENDAR_EXE "' " + donnee + " > exe.log 2>&1";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(TreeMethodRun, ExactLimitPrintsTheAllPairsEnergies) {
  const fs::path tmp = fs::temp_directory_path() / ("quendar_fmm_e2e_" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  // The inputs only: listings left in examples/ by a run there must not be taken for
  // this test's.
  quendar::test::copy_example_inputs(tmp, {"donnee"});
  const std::string donnee = slurp(tmp / "donnee");
  const std::string rl = " rlimg2                           : 10.0\n";
  const size_t at = donnee.find(rl);
  ASSERT_NE(at, std::string::npos);
  std::string tree = donnee;
  tree.insert(at + rl.size(),
              "     Fast Multipole Method            : Yes\n Opening angle                    : 0.0\n"
              " Bucket                           : 4\n Local work                       : 100\n");
  const size_t w = tree.find("\nwork\n");
  ASSERT_NE(w, std::string::npos);
  tree.replace(w, 6, "\nwork2\n");
  fs::create_directories(tmp / "work2");
  for (const auto& e : fs::directory_iterator(tmp / "work")) fs::copy(e.path(), tmp / "work2" / e.path().filename());
  std::ofstream(tmp / "donnee2") << tree;
  ASSERT_EQ(run(tmp, "donnee", 2), 0);
  ASSERT_EQ(run(tmp, "donnee2", 2), 0);
  int compared = 0;
  for (const auto& e : fs::directory_iterator(tmp / "work")) {
    if (e.path().extension() != ".out") continue;
    const std::string a = slurp(e.path()), b = slurp(tmp / "work2" / e.path().filename());
    EXPECT_NE(b.find("FMM Parameters"), std::string::npos);
    for (const char* label : {"Coulombic energy           :", "Polarization energy        :"}) {
      const double ea = number_after(a, label), eb = number_after(b, label);
      ASSERT_FALSE(std::isnan(ea) || std::isnan(eb)) << e.path() << label;
      // Printed with 15 decimals; the two methods differ by rounding (~1e-14 relative).
      EXPECT_NEAR(eb, ea, 1e-12 * std::abs(ea) + 1e-13) << e.path().filename() << label;
      ++compared;
    }
    // The tree path's dispersion runs over the pair lists, faded out over the last
    // 0.5 Å before rpol1 (6 Å), and over the pairs the tree sums directly for the
    // rest: at the exact limit every structure gets the all-pairs value to the same
    // rounding, also the NMA dimer, whose pairs reach beyond 6 Å.
    const std::string name = e.path().stem().string();
    if (name != "water") {
      const char* label = "Dispersion energy          :";
      const double ea = number_after(a, label), eb = number_after(b, label);
      ASSERT_FALSE(std::isnan(ea) || std::isnan(eb)) << e.path() << label;
      EXPECT_LT(ea, -1.0) << name;
      EXPECT_NEAR(eb, ea, 1e-12 * std::abs(ea) + 1e-13) << name << label;
      ++compared;
    }
  }
  EXPECT_GE(compared, 14);
  fs::remove_all(tmp);
}

}  // namespace
