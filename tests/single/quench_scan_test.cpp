// The quenching scan of stored frames on a 40-step run of the water hexamer
// written by the program itself, reported (with its coordinates) every 10 steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../dynamics/md_fixture.hpp"
#include "support/energy.hpp"
#include "analysis_section.hpp"
#include "input/parameter_file.hpp"
#include "output/lab_frame.hpp"
#include "single/optimise.hpp"

namespace quendar::test {
namespace {

// The trajectory-analysis section with the window and the velocity factor (in
// thousandths) of the quench.
std::string window_section(int32_t first, int32_t last, const std::string& factor = "100") {
  return analysis_section(factor, {{"iteration initiale", std::to_string(first)},
                                   {"iteration finale", std::to_string(last)}});
}

// Values printed after a key on the lines that hold it.
std::vector<double> values_after(const std::string& text, const std::string& key) {
  std::vector<double> v;
  for (const std::string& l : lines_of(text)) {
    const size_t at = l.find(key);
    if (at != std::string::npos) v.push_back(std::stod(l.substr(at + key.size())));
  }
  return v;
}

class QuenchScanTest : public MdTest {
 protected:
  fs::path w;
  void SetUp() override {
    MdTest::SetUp();
    w = tmp / "w";
  }
  // The 40-step run whose frames the scans read.
  void store_run(int32_t noutput = 2) {
    MdRun r;
    r.work = "dyT";
    r.ensemble = "NVT";
    r.nstepd = 40;
    r.nout = 10;
    r.noutput = noutput;
    ASSERT_EQ(run(r), 0) << listing;
  }
  int scan(int32_t first, int32_t last, const std::string& factor = "100", const std::string& work = "QUD") {
    MdRun r;
    r.work = work;
    r.nout = 10;
    r.sections = window_section(first, last, factor);
    return run(r);
  }
};

TEST_F(QuenchScanTest, ScanQuenchesEveryFrameOfTheWindow) {
  store_run();
  ASSERT_EQ(scan(10, 40, "10"), 0) << listing;
  EXPECT_NE(listing.find("    Recherche de minima par quenching dynamique   "), std::string::npos);
  const std::vector<double> quenched = values_after(listing, "  Quenched energy Epot : ");
  ASSERT_EQ(quenched.size(), 4u) << listing;

  // Four frames of natc + 2 lines, each with its energy.
  const std::vector<std::string> dqd = lines_of(slurp(w / "hexamer.DQD"));
  const size_t natc = static_cast<size_t>(p.natc);
  ASSERT_EQ(dqd.size(), 4 * (natc + 2)) << listing;
  for (size_t f = 0; f < 4; ++f) {
    EXPECT_EQ(std::stoi(dqd[f * (natc + 2)]), p.natc);
    EXPECT_NEAR(std::stod(dqd[f * (natc + 2) + 1].substr(11)), quenched[f], 0.006);
  }

  // .min: the lowest printed energy (the first of equal ones) and its iteration.
  const size_t best = std::min_element(quenched.begin(), quenched.end()) - quenched.begin();
  const std::vector<std::string> min = lines_of(slurp(w / "hexamer.min"));
  ASSERT_EQ(min.size(), natc + 1);
  EXPECT_NEAR(std::stod(min[0].substr(26, 12)), quenched[best], 6e-4);
  EXPECT_EQ(std::stoi(min[0].substr(min[0].rfind(':') + 1)), int(10 * (best + 1)));
  // Its structure is the one of that frame in .DQD (to the 5 decimals it keeps).
  for (size_t i = 1; i <= natc; ++i) {
    std::istringstream a(min[i]), b(dqd[best * (natc + 2) + 1 + i]);
    int z = 0;
    std::string el;
    double x1, y1, z1, x2, y2, z2;
    a >> z >> x1 >> y1 >> z1;
    b >> el >> x2 >> y2 >> z2;
    EXPECT_NEAR(x1, x2, 1e-5);
    EXPECT_NEAR(y1, y2, 1e-5);
    EXPECT_NEAR(z1, z2, 1e-5);
  }

  // Each quenched structure lies below its frame and near a minimum: an optimisation
  // from it never climbs. Its energy there is the one written with it, to the 1e-6 Å
  // of the stored coordinates (gradients of a few kcal/mol/Å at most).
  p.cwork = "opt";
  set_work_types(p);
  p.nsteep = 10, p.nconj = 400, p.ncong = 4, p.naffi = 20;
  for (size_t f = 0; f < 4; ++f) {
    SCOPED_TRACE(f);
    Array<double> x = p.g_x;
    for (size_t i = 1; i <= natc; ++i) {
      std::istringstream in(dqd[f * (natc + 2) + 1 + i]);
      std::string el;
      double X, Y, Z;
      in >> el >> X >> Y >> Z;
      const int32_t n = p.neq(int32_t(i));
      const auto s = stored_position(p, X, Y, Z);
      for (int c = 0; c < 3; ++c) x(3 * n - 2 + c) = s[size_t(c)];
    }
    Array<double> g(Range(x.lbound(), x.ubound()));
    double e = 0.0, eopt = 0.0;
    e = fresh_energy(p, x, g);
    EXPECT_NEAR(e, quenched[f], 6e-3);
    congra(p, x, g, eopt);
    EXPECT_LE(eopt, e + 1e-6);
    // The quench ends once the kinetic energy is below 0.1 kcal/mol (2 K over the
    // 48 degrees of freedom): about as much potential energy is still above the
    // minimum then (0.15 to 0.18 kcal/mol here), so the gain is recorded, not bounded.
    // Strong damping (a factor of 100) would stop it far above the minimum.
    RecordProperty("gain_frame_" + std::to_string(f), std::to_string(e - eopt));
  }
}

TEST_F(QuenchScanTest, WindowEdges) {
  store_run();
  struct Case {
    int32_t first, last;
    size_t frames;
    int32_t min_iteration;  // 0: .min stays empty
  };
  for (const Case c : {Case{50, 100, 0, 0}, Case{20, 20, 1, 20}, Case{15, 25, 1, 20}, Case{0, 10, 1, 10}}) {
    SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
    ASSERT_EQ(scan(c.first, c.last), 0) << listing;
    const std::vector<std::string> dqd = lines_of(slurp(w / "hexamer.DQD"));
    EXPECT_EQ(dqd.size(), c.frames * size_t(p.natc + 2));
    const std::string min = slurp(w / "hexamer.min");
    ASSERT_TRUE(fs::exists(w / "hexamer.min"));
    if (c.min_iteration == 0) {
      EXPECT_EQ(min, "");
    } else {
      const std::string head = lines_of(min)[0];
      EXPECT_EQ(std::stoi(head.substr(head.rfind(':') + 1)), c.min_iteration);
    }
  }
}

// Frame 20 made a copy of frame 10: the two quench alike, and the earlier one stays
// in .min.
TEST_F(QuenchScanTest, EqualEnergiesKeepTheEarlierFrame) {
  store_run();
  const std::vector<std::string> lines = lines_of(slurp(w / "hexamer.xvg"));
  auto block = [&](int32_t iteration) {
    const std::string key = "Iteration :  " + std::string(9 - std::to_string(iteration).size(), ' ') +
                            std::to_string(iteration);
    size_t at = 0;
    while (at < lines.size() && lines[at].find(key) == std::string::npos) ++at;
    while (at < lines.size() && !lines[at].empty() && lines[at][0] == '#') ++at;
    return at;
  };
  const size_t b10 = block(10), b20 = block(20);
  ASSERT_LT(b20, lines.size());
  const size_t rows = 3 * size_t(p.ntot_part);
  std::vector<std::string> copy = lines;
  for (size_t k = 0; k < rows; ++k) copy[b20 + k] = lines[b10 + k];
  std::ostringstream text;
  for (const std::string& l : copy) text << l << "\n";
  std::ofstream(w / "hexamer.xvg") << text.str();
  ASSERT_EQ(scan(10, 20), 0) << listing;
  const std::vector<double> quenched = values_after(listing, "  Quenched energy Epot : ");
  ASSERT_EQ(quenched.size(), 2u);
  EXPECT_EQ(quenched[0], quenched[1]);
  const std::string head = lines_of(slurp(w / "hexamer.min"))[0];
  EXPECT_EQ(std::stoi(head.substr(head.rfind(':') + 1)), 10);
}

TEST_F(QuenchScanTest, RefusedInputs) {
  // No stored run: named, status 1, no output created.
  ASSERT_EQ(scan(10, 40), 1) << listing;
  EXPECT_NE(listing.find("hexamer.xvg"), std::string::npos) << listing;
  EXPECT_FALSE(fs::exists(w / "hexamer.xvg"));
  EXPECT_FALSE(fs::exists(w / "hexamer.DQD"));
  EXPECT_FALSE(fs::exists(w / "hexamer.min"));
  // A factor that would not damp the momenta.
  store_run();
  for (const char* factor : {"0", "1000"}) {
    ASSERT_EQ(scan(10, 40, factor), 1) << listing;
    EXPECT_NE(listing.find("facteur de vitesse"), std::string::npos) << listing;
  }
  // A coordinate line that does not read.
  {
    std::string text = slurp(w / "hexamer.xvg");
    const size_t block = text.find("\n 8 ", text.find("Iteration :  "));
    ASSERT_NE(block, std::string::npos);
    text.replace(block + 5, 6, "abcdef");
    std::ofstream(w / "hexamer.xvg") << text;
  }
  ASSERT_EQ(scan(10, 40), 1) << listing;
  EXPECT_NE(listing.find(" Error : coordinate line "), std::string::npos) << listing;
  EXPECT_NE(listing.find("hexamer.xvg does not read (particle 1 of a frame of 18), must stop"), std::string::npos)
      << listing;
  // Binary frames without their binary file.
  store_run(8);
  fs::remove(w / "hexamer.xvg.bin");
  ASSERT_EQ(scan(10, 40), 1) << listing;
  EXPECT_NE(listing.find("Bin xvg file not found"), std::string::npos) << listing;
}

// The same run stored in binary mode: its frames are read from <name>.xvg.bin and
// quench as the text ones do.
TEST_F(QuenchScanTest, BinaryFramesQuenchAsTextFrames) {
  std::vector<double> energies[2];
  for (int k = 0; k < 2; ++k) {
    store_run(k == 0 ? 2 : 8);
    ASSERT_EQ(scan(10, 40), 0) << listing;
    energies[k] = values_after(listing, "  Quenched energy Epot : ");
    ASSERT_EQ(energies[k].size(), 4u) << listing;
    EXPECT_EQ(lines_of(slurp(w / "hexamer.DQD")).size(), 4 * size_t(p.natc + 2));
  }
  // QUD in the second slot of the work line quenches alike.
  ASSERT_EQ(scan(10, 40, "100", "ene QUD"), 0) << listing;
  EXPECT_EQ(values_after(listing, "  Quenched energy Epot : "), energies[1]);
  // The two forms store positions rounded differently (text to 1e-6 Å, binary to
  // 32 bits, 5e-7 Å here), which moves the energies by gradient times rounding,
  // below 1e-4 kcal/mol at the start and through the few steps of a strong
  // quench: the printed values (to 1e-3) agree within one unit of their last digit.
  for (size_t f = 0; f < 4; ++f) EXPECT_NEAR(energies[1][f], energies[0][f], 1.001e-3) << f;
}

}  // namespace
}  // namespace quendar::test
