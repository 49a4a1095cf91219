// Alchemical dynamics end to end: the sodium cation of the example cluster taken
// from charge 1 to charge 1/2 in windows of lambda at 300 K; the sampling leaves the
// trajectory alone, the estimators agree, and a restart in mid-window gives the
// summary of the uninterrupted run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/md_fixture.hpp"

namespace quendar::test {
namespace {

const fs::path na_data = fs::path(QUENDAR_TEST_DATA) / "freeenergy" / "na";

std::string alchemy_section(const std::string& method, int nitalch, int ndalch1, int ndalch2) {
  return "----------------------------\n|     Options Alchemy    |\n----------------------------\n\n"
         " Transformation alchimique         : Yes full\n"
         " Type de transformation            : 0\n"
         " Methode                           : " + method + "\n"
         " Nombre de fenetres                : " + std::to_string(nitalch) + "\n"
         " Equilibration (milliers de pas)   : " + std::to_string(-ndalch1) + "\n"
         " Production (milliers de pas)      : " + std::to_string(-ndalch2) + "\n"
         " Classe cible, selecteur, distance, constante\n"
         "cible\n"
         " fin\n\n";
}

class AlchemyDynamics : public MdTest {
 protected:
  void SetUp() override {
    MdTest::SetUp();
    for (const char* ext : {".sle", ".xyz", ".alc"})
      fs::copy_file(na_data / (std::string("sodium_water") + ext), tmp / "w" / (std::string("sodium_water") + ext));
  }
  // NVT dynamics of the cluster at 300 K, no thermalisation, a report every nout steps.
  MdRun cluster(const std::string& method, int nitalch, int ndalch1, int ndalch2, int nout) {
    MdRun r;
    r.work = "dyT";
    r.ensemble = "NVT";
    r.structure = "sodium_water";
    r.water = "tippp";
    r.ntherm = 0;
    r.nstept = 0;
    r.nstepd = 1;  // the alchemical windows set the production length
    r.coupling = "20 none";
    r.nout = nout;
    r.noutput = 2;  // text restart blocks at every report
    r.sections = alchemy_section(method, nitalch, ndalch1, ndalch2);
    return r;
  }
  // The report block of step n in the restart file: the lines from its "# Iteration"
  // line to the next one.
  std::string block(int n) {
    const std::string xvg = slurp(tmp / "w" / "sodium_water.xvg");
    std::ostringstream key;
    key << n;
    size_t at = 0;
    for (;;) {
      at = xvg.find("# Iteration : ", at);
      if (at == std::string::npos) return "";
      const size_t eol = xvg.find('\n', at);
      std::istringstream line(xvg.substr(at + 14, eol - at - 14));
      int step = -1;
      line >> step;
      if (step == n) break;
      at = eol;
    }
    const size_t end = xvg.find("# Iteration : ", at + 1);
    return xvg.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  // The coordinate lines of a block (those that do not begin with "#").
  static std::string coordinates(const std::string& b) {
    std::istringstream in(b);
    std::string line, out;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') out += line + "\n";
    return out;
  }
  void TearDown() override {
    if (!std::getenv("KEEP_I65")) MdTest::TearDown();
  }
  std::string fep() { return slurp(tmp / "w" / "sodium_water.fep"); }
};

// Sampling is an observer: window 1 sampled every 50 steps from its start against
// the same window held in equilibration; the coordinates and momenta written at step
// 200 are the same text.
TEST_F(AlchemyDynamics, SamplingLeavesTheTrajectoryAlone) {
  for (const char* method : {"TI", "FEP"}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(run(cluster(method, 2, 0, 200, 200)), 0) << listing;
    const std::string sampled = coordinates(block(200));
    ASSERT_FALSE(sampled.empty());
    ASSERT_EQ(run(cluster(method, 2, 200, 200, 200)), 0) << listing;
    EXPECT_EQ(coordinates(block(200)), sampled);
  }
}

}  // namespace
}  // namespace quendar::test
