// The checking script of the charge scaling (examples/charge_scaling_check.py) on a
// droplet of four waters and windows far too short to converge: what it prints is
// what the runs wrote (each free energy is its summary's path free energy, each
// difference the sum or difference of two printed ones) and its status follows its
// verdicts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "base/fixture.hpp"

namespace quendar {
namespace {

namespace fs = std::filesystem;

class ChargeScalingScript : public test::ServiceTest {
 protected:
  const char* scratch_prefix() const override { return "quendar_charge_script_"; }
  // The value after "EXtrapolated DG values :" in a summary (its first one: the
  // total energy).
  static double summary_dg(const fs::path& fep) {
    const std::string s = read_file(fep);
    const size_t at = s.find("EXtrapolated DG values :");
    return at == std::string::npos ? NAN : std::stod(s.substr(at + 24));
  }
};

TEST_F(ChargeScalingScript, PrintsWhatTheRunsWroteAndItsVerdicts) {
  const fs::path dir = tmp / "run", log = tmp / "script.log";
  const std::string cmd = "python3 '" QUENDAR_SOURCE_DIR "/examples/charge_scaling_check.py' '" + dir.string() +
                          "' --waters 4 --windows 2 --therm 100 --equil 100 --sample 400 --blocks 2 --jobs 2"
                          " --quendar '" QUENDAR_EXE "' > '" + log.string() + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc)) << read_file(log);
  const int status = WEXITSTATUS(rc);
  const std::string out = read_file(log);
  ASSERT_TRUE(status == 0 || status == 1) << out;
  // "  <run> DG = <value> +- <error> kcal/mol" against the run's own summary, printed
  // to 1e-3 as the summary is.
  std::map<std::string, double> dg;
  for (const char* run : {"ti_forward", "ti_backward", "fep_forward", "fep_backward"}) {
    const size_t at = out.find(std::string("  ") + run + " ");
    ASSERT_NE(at, std::string::npos) << run << "\n" << out;
    std::istringstream w(out.substr(at + 2 + std::string(run).size()));
    std::string eq, pm;
    double value = NAN, error = NAN;
    w >> eq >> eq >> value >> pm >> error;
    const std::string start = std::string(run).find("forward") != std::string::npos ? "full" : "half";
    EXPECT_EQ(value, summary_dg(dir / run / ("sodium_" + start + ".fep"))) << run;
    EXPECT_GT(error, 0.0) << run;
    dg[run] = value;
  }
  // The four checks: the difference of TI and FEP in one direction, the sum of the
  // two directions; each printed difference to 1e-3 from printed values.
  const struct {
    const char* label;
    double diff;
  } checks[] = {{"TI forward vs FEP forward", dg["ti_forward"] - dg["fep_forward"]},
                {"TI backward vs FEP backward", dg["ti_backward"] - dg["fep_backward"]},
                {"TI forward vs TI backward", dg["ti_forward"] + dg["ti_backward"]},
                {"FEP forward vs FEP backward", dg["fep_forward"] + dg["fep_backward"]}};
  bool all = true;
  for (const auto& c : checks) {
    const size_t at = out.find(c.label);
    ASSERT_NE(at, std::string::npos) << c.label << "\n" << out;
    std::istringstream w(out.substr(at + std::string(c.label).size()));
    double diff = NAN, two = NAN;
    std::string verdict;
    w >> diff >> two >> verdict;
    EXPECT_NEAR(diff, c.diff, 1.5e-3) << c.label;
    EXPECT_EQ(verdict, std::abs(diff) < two ? "agree" : "DISAGREE") << c.label;
    all = all && verdict == "agree";
  }
  EXPECT_EQ(status, all ? 0 : 1) << out;
}

}  // namespace
}  // namespace quendar
