// The potential-map example of the README, run as a user would: the sodium cation
// with six waters written to <s>.pot, one line per centre, and the symmetry of the
// octahedron in its values (inversion and a three-fold axis through the ion: no
// field at the ion, equal potentials at the six oxygens and at the twelve hydrogens).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/documented.hpp"
#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace quendar::test {
namespace {

namespace fs = std::filesystem;

std::string trim_left(const std::string& s) { return s.substr(std::min(s.size(), s.find_first_not_of(' '))); }

TEST(PotentialMapExample, SodiumWithSixWaters) {
  const fs::path dir = fs::temp_directory_path() / ("quendar_potmap_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  copy_example_inputs(dir, {"pot_sodium_water"});
  const std::string cmd = "cd '" + dir.string() + "' && OMP_WAIT_POLICY=passive OMP_NUM_THREADS=2 '" QUENDAR_EXE
                          "' pot_sodium_water > exe.log 2>&1";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  ASSERT_EQ(WEXITSTATUS(rc), 0) << slurp(dir / "work" / "sodium_water.out");
  const std::string pot = slurp(dir / "work" / "sodium_water.pot");
  std::istringstream in(pot);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, " frame ");
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 19u) << pot;
  // Layout "(1x,a2,4(1x,f11.7))": the symbol, the potential and the field.
  std::set<std::string> o_potential, h_potential;
  for (const std::string& l : lines) {
    ASSERT_EQ(l.size(), 51u) << l;
    const std::string sym = l.substr(1, 2);
    const std::string phi = l.substr(4, 11);
    if (sym == " O") o_potential.insert(phi);
    if (sym == " H") h_potential.insert(phi);
  }
  EXPECT_EQ(lines[0].substr(1, 2), "Na");
  // The printed seven decimals hold the symmetry (the dipoles converge far below).
  EXPECT_EQ(o_potential.size(), 1u) << pot;
  EXPECT_EQ(h_potential.size(), 1u) << pot;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(std::abs(std::stod(lines[0].substr(16 + 12 * c, 11))), 0.0) << lines[0];
  // The ion is surrounded by the oxygens' negative ends: a negative potential there.
  EXPECT_LT(std::stod(lines[0].substr(4, 11)), 0.0);
  // The guide quotes the ion's potential and the first oxygen's potential and field.
  EXPECT_TRUE(documented("docs/work-types.md", "Na " + lines[0].substr(4, 11)));
  EXPECT_TRUE(documented("docs/work-types.md", " O " + trim_left(lines[1].substr(4, 11)) + " " +
                                                   trim_left(lines[1].substr(16, 11))));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quendar::test
