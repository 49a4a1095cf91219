// The free energy of one segment alone, from the example fep_sodium_segment: the
// cation and its waters (sub-element 1) and, 30 Å away, six uncharged carbon atoms
// (sub-element 2) beyond every cut-off of the cluster. The energies of the
// estimators on sub-element 1 alone differ from the whole system's by the carbons'
// own energy, which lambda does not change: every sample's difference across the
// neighbouring coupling values, and so every free energy of the summary, is that of
// the whole system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "freeenergy/fep_files.hpp"
#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace {

namespace fs = std::filesystem;
using quendar::test::slurp;

// The third column (E(lambda - h) - E(lambda + h)) of every line of every TI table.
std::vector<double> ti_differences(const std::string& listing) {
  std::vector<double> d;
  std::istringstream in(listing);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.rfind("--TI--", 0) == 0) {
      rows = 10;
    } else if (rows > 0) {
      std::istringstream f(line.substr(6));
      double em = 0, ep = 0, x = 0;
      f >> em >> ep >> x;
      d.push_back(x);
      --rows;
    }
  }
  return d;
}

TEST(SegmentAlone, EqualsTheWholeSystemWhereTheRestDoesNotChange) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("segment_alone_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"fep_sodium_segment"});
  ASSERT_EQ(quendar::test::run_example(dir, "fep_sodium_segment"), 0) << slurp(dir / "fep_sodium_segment.log");
  const std::string seg_fep = slurp(dir / "work" / "sodium_water_far.fep");
  const std::string seg_out = slurp(dir / "work" / "sodium_water_far.out");
  // No decomposition table: the segment's energy alone.
  EXPECT_EQ(seg_out.find("Energie a N-corps"), std::string::npos);
  // The same run on the whole system.
  std::string text = slurp(dir / "fep_sodium_segment");
  const std::string line = "     - prise en compte uniquement du segname      : 1\n";
  ASSERT_NE(text.find(line), std::string::npos);
  text.erase(text.find(line), line.size());
  std::ofstream(dir / "fep_sodium_whole") << text;
  ASSERT_EQ(quendar::test::run_example(dir, "fep_sodium_whole"), 0) << slurp(dir / "fep_sodium_whole.log");
  const std::string whole_fep = slurp(dir / "work" / "sodium_water_far.fep");
  const std::string whole_out = slurp(dir / "work" / "sodium_water_far.out");
  // The trajectories are the same (the evaluations leave them alone): the samples'
  // differences agree to their printed 4 decimals, every number of the summaries
  // to its 3.
  const std::vector<double> a = ti_differences(seg_out), b = ti_differences(whole_out);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), 5u * 12u * 10u);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1.5e-4) << "difference " << i;
  const std::vector<double> x = quendar::test::numbers(seg_fep), y = quendar::test::numbers(whole_fep);
  ASSERT_EQ(x.size(), y.size());
  // The mean potential energy of the windows (the whole system's, in both) aside,
  // the free energies agree.
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 1.5e-3) << "number " << i;
  fs::remove_all(dir);
}

// The segment's number: a sub-element of the list, an integer; the stop names the
// parameter file and the segname line.
TEST(SegmentAlone, ItsNumberIsChecked) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("segment_bad_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"fep_sodium_segment"});
  const std::string text = slurp(dir / "fep_sodium_segment");
  const std::string line = "     - prise en compte uniquement du segname      : 1";
  ASSERT_NE(text.find(line), std::string::npos);
  const long number = 1 + std::count(text.begin(), text.begin() + long(text.find(line)), '\n');
  struct Case {
    std::string value, message;
    int status;
  };
  const Case cases[] = {
      {"3", "the free energy of segment 3 alone needs that sub-element; the list of sub-elements holds 2", 1},
      {"-1", "the segname counted alone must be a sub-element number, 1 or more (0: all), not -1", 1},
      {"one", "the segname counted alone must be a sub-element number (one)", 2},
      {"1.5", "the segname counted alone must be a sub-element number (1.5)", 2},
      {"99999999999", "the segname counted alone must be a sub-element number (99999999999)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string t = text;
    t.replace(t.find(line), line.size(), "     - prise en compte uniquement du segname      : " + c.value);
    std::ofstream(dir / "fep_sodium_segment") << t;
    EXPECT_EQ(quendar::test::run_example(dir, "fep_sodium_segment"), c.status);
    const std::string log = slurp(dir / "fep_sodium_segment.log");
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    const std::string where = c.status == 2 ? "in fep_sodium_segment, line " : "In fep_sodium_segment, line ";
    EXPECT_NE(log.find(where + std::to_string(number)), std::string::npos) << log;
  }
  fs::remove_all(dir);
}

}  // namespace
