// The test-area surface tension as a user runs it, from the examples: the bulk box
// of 64 waters (ta_water_box64), which has no interface, and the slab of the same
// waters between two interfaces (ta_water_slab64); the replay of the stored frames
// (tra_ta_water_box64). The errors come from the sums the restart file stores at
// every frame: the samples between two frames form a block, and the blocks' surface
// tensions give the standard error of the run's.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace {

namespace fs = std::filesystem;
using quendar::test::slurp;

const double kt = 0.001986266113817692 * 298.0;  // the examples' temperature
constexpr double ds = 0.01;                     // their area step


// The total-energy sums of a frame's free-energy section: the samples so far and the
// logarithms of the sums of the backward and forward exponentials.
struct Sums {
  int n = 0;
  double lnb = 0.0, lnf = 0.0;
};

std::vector<Sums> sections(const fs::path& xvg) {
  std::vector<Sums> out;
  std::istringstream in(slurp(xvg));
  std::string line;
  Sums cur;
  int mode = 0;  // 1 backward, 2 forward: waiting for its first (total-energy) line
  bool open = false;
  while (std::getline(in, line)) {
    const auto value = [&] { return std::stod(line.substr(line.find(':') + 1)); };
    if (line.find("Integration thermodynamique") != std::string::npos) {
      cur = Sums{}, mode = 0, open = true;
    } else if (!open) {
      continue;
    } else if (line.find("Parametre nmoy") != std::string::npos) {
      cur.n = int(value());
    } else if (line.find("calcul direct") != std::string::npos) {
      mode = 1;
    } else if (line.find("calcul inverse") != std::string::npos) {
      mode = 2;
    } else if (mode != 0 && line.find("Valeur F intermediaire") != std::string::npos) {
      (mode == 1 ? cur.lnb : cur.lnf) = value();
      if (mode == 2) out.push_back(cur), open = false;
      mode = 0;
    }
  }
  return out;
}

// Surface tension -F / (4 ds A) of n samples whose exponentials sum to b and f.
double gamma(double b, double f, int n, double area) {
  const double F = -kt * std::log(b / n) + kt * std::log(f / n);
  return -F / (4.0 * ds * area);
}

struct Estimate {
  double whole = 0.0, error = 0.0;
  std::vector<double> cumulative;  // after each frame with samples
  size_t blocks = 0;
};

Estimate estimate(const std::vector<Sums>& s, double area) {
  Estimate e;
  std::vector<double> g;
  Sums prev;
  for (const Sums& c : s) {
    if (c.n == 0) continue;
    e.cumulative.push_back(gamma(std::exp(c.lnb), std::exp(c.lnf), c.n, area));
    if (prev.n > 0 && c.n > prev.n)
      g.push_back(gamma(std::exp(c.lnb) - std::exp(prev.lnb), std::exp(c.lnf) - std::exp(prev.lnf), c.n - prev.n, area));
    else if (prev.n == 0)
      g.push_back(e.cumulative.back());
    prev = c;
  }
  e.whole = e.cumulative.empty() ? 0.0 : e.cumulative.back();
  double m = 0.0, m2 = 0.0;
  for (double v : g) m += v, m2 += v * v;
  e.blocks = g.size();
  if (g.size() > 1) {
    m /= double(g.size());
    e.error = std::sqrt(std::max(m2 / double(g.size()) - m * m, 0.0) / double(g.size() - 1));
  }
  return e;
}

// The surface-tension values of the lines " Surface tension : " of a text.
std::vector<double> tension_lines(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(" Surface tension : ", 0) == 0) v.push_back(std::stod(line.substr(19)));
  return v;
}

const double box_face = 12.429569 * 12.429569;

// The bulk box: its surface tension is 0 within three standard errors of its eight
// blocks of 10 samples (4 ps of sampling); the run's line and summary give the sums'
// value, and the replay of the frames gives, frame by frame, that of the sums stored
// there (to the printed six decimals).
TEST(TestArea, BulkBoxHasNoSurfaceTensionAndTheReplayFollowsTheFrames) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("test_area_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"ta_water_box64", "tra_ta_water_box64"});
  ASSERT_EQ(quendar::test::run_example(dir, "ta_water_box64"), 0) << slurp(dir / "ta_water_box64.log");
  const Estimate e = estimate(sections(dir / "work" / "water_box64.xvg"), box_face);
  ASSERT_EQ(e.blocks, 8u);
  EXPECT_GT(e.error, 0.0);
  EXPECT_LT(std::abs(e.whole), 3.0 * e.error) << e.whole << " +- " << e.error;
  RecordProperty("bulk", std::to_string(e.whole) + " +- " + std::to_string(e.error));
  const std::vector<double> run = tension_lines(slurp(dir / "work" / "water_box64.out"));
  ASSERT_EQ(run.size(), 1u);
  EXPECT_NEAR(run[0], e.whole, 1e-6);
  // The summary: one window, lambda 0, the surface tension in its fifth column.
  std::istringstream fep(slurp(dir / "work" / "water_box64.fep"));
  std::string line;
  std::vector<double> row;
  while (std::getline(fep, line))
    if (!line.empty() && line[0] != '#') {
      std::istringstream f(line);
      for (double v; f >> v;) row.push_back(v);
    }
  ASSERT_EQ(row.size(), 9u);
  EXPECT_EQ(row[0], 1.0);
  EXPECT_EQ(row[1], 0.0);
  EXPECT_NEAR(row[4], e.whole, 1e-3);

  ASSERT_EQ(quendar::test::run_example(dir, "tra_ta_water_box64"), 0) << slurp(dir / "tra_ta_water_box64.log");
  const std::vector<double> replay = tension_lines(slurp(dir / "work" / "water_box64.dat"));
  // Frames 1000 to 5000, every 500 steps: the first before any sample.
  ASSERT_EQ(replay.size(), 9u);
  EXPECT_EQ(replay[0], 0.0);
  ASSERT_EQ(e.cumulative.size(), 8u);
  for (size_t k = 0; k < 8; ++k) EXPECT_NEAR(replay[k + 1], e.cumulative[k], 1e-6) << "frame " << k + 1;
  fs::remove_all(dir);
}

// The slab example as its guide runs it, shortened to 500 + 1000 steps (the sign and
// the order need the 40 ps of the disabled check below): the run's line is the
// surface tension of the sums its last frame stores, over the face of the slab's box.
TEST(TestArea, SlabExampleGivesTheTensionOfItsSums) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("test_area_slab_short_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"ta_water_slab64"});
  std::string t = slurp(dir / "ta_water_slab64");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{" Equilibration (milliers de pas)   : -2000",
                                                                     " Equilibration (milliers de pas)   : -500"},
                                 {" Production (milliers de pas)      : -10000",
                                  " Production (milliers de pas)      : -1000"},
                                 {" Intervalle de sortie                  : 1000",
                                  " Intervalle de sortie                  : 500"}}) {
    ASSERT_NE(t.find(from), std::string::npos) << from;
    t.replace(t.find(from), from.size(), to);
  }
  std::ofstream(dir / "ta_water_slab64") << t;
  ASSERT_EQ(quendar::test::run_example(dir, "ta_water_slab64"), 0) << slurp(dir / "ta_water_slab64.log");
  const Estimate e = estimate(sections(dir / "work" / "water_slab64.xvg"), box_face);
  ASSERT_EQ(e.blocks, 2u);
  const std::vector<double> run = tension_lines(slurp(dir / "work" / "water_slab64.out"));
  ASSERT_EQ(run.size(), 1u);
  EXPECT_TRUE(std::isfinite(run[0]));
  EXPECT_NEAR(run[0], e.whole, 1e-6);
  fs::remove_all(dir);
}

// The trials deform the box and move the molecules, then put both back: the frame
// at step 1000 of a run sampled from step 550 on is, to the text, that of the same
// run equilibrated up to step 1000.
TEST(TestArea, TrialsLeaveTheTrajectoryAlone) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("test_area_alone_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"ta_water_box64"});
  const std::string text = slurp(dir / "ta_water_box64");
  const auto lengths = [&](int eq, int prod) {
    std::string t = text;
    const std::string e = " Equilibration (milliers de pas)   : -1000", p = " Production (milliers de pas)      : -4000";
    t.replace(t.find(e), e.size(), " Equilibration (milliers de pas)   : -" + std::to_string(eq));
    t.replace(t.find(p), p.size(), " Production (milliers de pas)      : -" + std::to_string(prod));
    std::ofstream(dir / "ta_water_box64") << t;
  };
  // The coordinate lines of the frame of step 1000.
  const auto frame = [&] {
    const std::string xvg = slurp(dir / "work" / "water_box64.xvg");
    const size_t at = xvg.find("# Iteration :       1000");
    const size_t end = xvg.find("# Iteration : ", at + 1);
    std::istringstream in(xvg.substr(at, end - at));
    std::string line, out;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') out += line + "\n";
    return out;
  };
  lengths(500, 500);
  ASSERT_EQ(quendar::test::run_example(dir, "ta_water_box64"), 0) << slurp(dir / "ta_water_box64.log");
  const std::string sampled = frame();
  ASSERT_GT(sampled.size(), 1000u);
  EXPECT_EQ(sections(dir / "work" / "water_box64.xvg").back().n, 10);
  lengths(1000, 50);
  ASSERT_EQ(quendar::test::run_example(dir, "ta_water_box64"), 0) << slurp(dir / "ta_water_box64.log");
  EXPECT_EQ(frame(), sampled);
  fs::remove_all(dir);
}

// Bad values of the test area: an area step outside [1e-8, 1) or missing, and no axis
// normal to the interfaces, named with the file and the kind's line.
TEST(TestArea, BadValuesStop) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("test_area_bad_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"ta_water_box64"});
  const std::string text = slurp(dir / "ta_water_box64");
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    EXPECT_NE(t.find(from), std::string::npos) << from;
    t.replace(t.find(from), from.size(), to);
    std::ofstream(dir / "ta_water_box64") << t;
  };
  struct Case {
    std::string from, to, message;
    int status;
  };
  const Case cases[] = {
      {" Type de transformation            : 4 0.01", " Type de transformation            : 4 1.5",
       "the test-area step for the derivates after the kind 4 must lie between 1e-8 and 1, not 1.5", 1},
      {" Type de transformation            : 4 0.01", " Type de transformation            : 4",
       "the test-area kind 4 needs its area step for the derivates after it", 2},
      {" Type de transformation            : 4 0.01", " Type de transformation            : 4 1%",
       "the test-area kind 4 needs its area step for the derivates after it (1%)", 2},
      {" Type de transformation            : 4 0.01", " Type de transformation            : 4 -0.01",
       "must lie between 1e-8 and 1, not -0.01", 1},
      // A step whose trials change the energy by its rounding only: the tension would
      // be noise over ds (infinite for the smallest double).
      {" Type de transformation            : 4 0.01", " Type de transformation            : 4 4.9e-324",
       "must lie between 1e-8 and 1, not 5e-324", 1},
      {" Type de transformation            : 4 0.01", " Type de transformation            : 4 1e-15",
       "must lie between 1e-8 and 1, not 1e-15", 1},
      {"   - axe                             : Z", "   - axe                             : N",
       "the test-area surface tension needs the axis normal to the interfaces, X, Y or Z", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    edited(c.from, c.to);
    EXPECT_EQ(quendar::test::run_example(dir, "ta_water_box64"), c.status);
    const std::string log = slurp(dir / "ta_water_box64.log");
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // Every stop names the kind's line (which asks for the axis, too).
    EXPECT_NE(log.find(c.status == 2 ? "in ta_water_box64, line 206" : "In ta_water_box64, line 206"), std::string::npos)
        << log;
  }
  fs::remove_all(dir);
}

// The slab: two liquid-vapour interfaces give a positive surface tension. 40 ps of
// sampling (about a minute) resolve it: 0.031 +- 0.007 kcal/mol/Å^2 (22 +- 5 mN/m,
// twenty blocks of 2 ps) at 298 K with this water and its 5 Å real-space cut-off,
// while the bulk box of the same waters gives 0.010 +- 0.008 over the same time.
// Run with --gtest_also_run_disabled_tests.
TEST(TestArea, DISABLED_SlabHasAPositiveSurfaceTension) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("test_area_slab_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"ta_water_slab64"});
  std::string t = slurp(dir / "ta_water_slab64");
  const std::string p = " Production (milliers de pas)      : -10000", o = " Intervalle de sortie                  : 1000";
  t.replace(t.find(p), p.size(), " Production (milliers de pas)      : -40000");
  t.replace(t.find(o), o.size(), " Intervalle de sortie                  : 2000");
  std::ofstream(dir / "ta_water_slab64") << t;
  ASSERT_EQ(quendar::test::run_example(dir, "ta_water_slab64"), 0) << slurp(dir / "ta_water_slab64.log");
  const Estimate e = estimate(sections(dir / "work" / "water_slab64.xvg"), box_face);
  std::printf("slab surface tension %.4f +- %.4f kcal/mol/A^2 (%zu blocks)\n", e.whole, e.error, e.blocks);
  EXPECT_GT(e.whole, 3.0 * e.error);
  // The order the model gives: tens of mN/m (0.0144 kcal/mol/Å^2 = 10 mN/m).
  EXPECT_GT(e.whole, 0.0144);
  EXPECT_LT(e.whole, 0.144);
  fs::remove_all(dir);
}

}  // namespace
