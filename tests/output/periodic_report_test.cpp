#include "output/periodic_report.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/format.hpp"
#include "io/units.hpp"
#include "output/fixture.hpp"
#include "output/trajectory_frames.hpp"

namespace quendar {
namespace {

class PeriodicReport : public ::testing::Test {
 protected:
  void SetUp() override {
    io::reset_units();
    io::set_listing(&listing);
    in.nitdyn = 1000;
    in.cdyn = true;
    in.dt = 2.0;
    in.nout = 100;
    in.m.emtot = -1234.5, in.m.detot = 1234.5 * 1234.5 + 4.0;
    in.m.empot = -2000.25, in.m.depot = 2000.25 * 2000.25 + 0.25;
    in.m.tmoy = 300.0, in.m.tmoy2 = 90000.0 - 1.0;  // a negative radicand gives 0
    in.m.pvol = std::nan("");
    in.cbox = true;
    in.e.erep = 10.0, in.e.edir = -20.0, in.e.ereac = 3.5;
    in.tcin = 301.0, in.press = -1e11, in.vbox = 27000.0;
    in.etots = -1230.0, in.epot = -2000.0, in.ecins = 770.0;
    in.ndfc = 300, in.t = 300.0, in.etot_init = -1230.0, in.etot_time = -1229.0;
    in.deltat = 0.5, in.deltate = 0.25;
  }
  void TearDown() override {
    io::set_listing(nullptr);
    io::reset_units();
  }
  std::vector<std::string> lines() const {
    std::istringstream s(listing.str());
    std::vector<std::string> v;
    for (std::string l; std::getline(s, l);) v.push_back(l);
    return v;
  }
  bool has(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  std::ostringstream listing;
  ReportInputs in;
  ReportSnapshot snap;
  bool cdepout = false;
};

TEST_F(PeriodicReport, RestartCopyLinesAllStartWithTheHash) {
  detout(true, 6, '#', false, false, false, in, cdepout, snap);
  const auto l = lines();
  ASSERT_GT(l.size(), 20u);
  for (const auto& line : l) EXPECT_EQ(line[0], '#') << line;
  EXPECT_EQ(l[0], "#" + std::string(80, '-'));
  EXPECT_EQ(l[1], "#");
  EXPECT_EQ(l[2], "# Iteration :       1000" + std::string(32, ' ') + "              2000.00 fs");
  EXPECT_EQ(l[6], "#  Emoy :        -1234.50  +/-        2.00    Umoy :     -2000.25  +/-        0.50");
  // A pressure mean that is not a number prints as the sentinel; a negative radicand as 0.
  EXPECT_TRUE(has("#  Tmoy :          300.00  +/-        0.00    Pmoy :   -888888.00  +/-        0.00"));
  EXPECT_TRUE(has("#   Temp :          301.00     Pres :  -8888888888.00     Vol  :        27000.00"));
  // Periodic box: " Edir:  " with its colon attached, and the box variant of the fifth line.
  EXPECT_TRUE(has("#   Erep :           10.00     Edir:           -20.00     Erec :            3.50"));
  EXPECT_TRUE(has("#   Efix :            0.00     Eslf :            0.00     Esur :            0.00"));
  EXPECT_TRUE(has("#  Energy conservation :  0.559E-02 (Etot reference value :     -1230.00)"));
  EXPECT_EQ(snap.emtot_out, -1234.5);
  // No extra centres, no dipoles, charged system: none of their lines.
  for (const char* absent : {"Gcou", "dipole", "Total dipole", "Vmoy", "Memory", "Warning largest"})
    EXPECT_EQ(listing.str().find(absent), std::string::npos) << absent;
}

TEST_F(PeriodicReport, FirstOptimiserCallPrintsOnlyTheClosingLine) {
  in.nitdyn = 0;
  detout(false, 6, ' ', false, true, false, in, cdepout, snap);
  EXPECT_EQ(listing.str(), " \n");
}

TEST_F(PeriodicReport, ConditionalLines) {
  in.mordre = 2;
  in.diter = 1.5;  // middle step 3 fs: the outer step of 6 fs warns
  in.cion = true;
  in.naveg_short = 500;
  in.m.dipolm = 0.5, in.m.dipolm2 = 0.25 + 0.01, in.m.dipolp2 = 71.25;
  in.extra_centres = true;
  cdepout = true;
  in.depmoy = 2.3e-5, in.depmoy2 = 1.5e-7;
  detout(true, 6, ' ', true, false, false, in, cdepout, snap);
  EXPECT_TRUE(has("   Warning largest MTS time step   6.00 fs > 5 fs "));
  EXPECT_TRUE(has("   Total dipole :       2.40  +/-       0.48 Debye, epsilon :    71.25"));
  EXPECT_TRUE(has("   Coefficient of diffusion : 0.2300E-04 +/-  0.1500E-06 cm**2/s "));
  EXPECT_TRUE(has("   Gcou :            0.00  +/-        0.00    Gsol :         0.00  +/-        0.00"));
  EXPECT_FALSE(cdepout);  // printed once per new coefficient
  listing.str("");
  in.nitdyn = 1001;
  detout(true, 6, ' ', true, false, false, in, cdepout, snap);
  EXPECT_TRUE(has("   Total dipole :       2.40  +/-       0.48"));
  EXPECT_EQ(listing.str().find("Coefficient of diffusion"), std::string::npos);
  // One inner level: never a warning, whatever the step.
  listing.str("");
  in.mordre = 1;
  in.dt = 10.0;
  detout(true, 6, ' ', false, false, true, in, cdepout, snap);
  EXPECT_EQ(listing.str().find("Warning largest"), std::string::npos);
  EXPECT_EQ(listing.str().find("Energy conservation"), std::string::npos);  // relaxation report
}

// The rate line against a measured period: simulated ns per day, steps per day and
// the share of the energy evaluations, each to the rounding of its field.
TEST_F(PeriodicReport, RateLineFollowsTheMeasuredPeriod) {
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  in.deltat = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  in.deltate = 0.3 * in.deltat;
  detout(true, 6, ' ', false, false, false, in, cdepout, snap);
  std::string rate;
  for (const auto& l : lines())
    if (l.rfind("    Rate : ", 0) == 0) rate = l;
  ASSERT_FALSE(rate.empty()) << listing.str();
  double ns_day = 0, steps_day = 0, share = 0;
  ASSERT_EQ(std::sscanf(rate.c_str(), "    Rate : %lf ns/day   (%lf iterations/day   Etot : %lf %%)", &ns_day,
                        &steps_day, &share),
            3)
      << rate;
  const double want_ns = in.nout * in.diter * in.dt / in.deltat * 1e-6 * 86400.0;
  const double want_steps = in.nout / in.deltat * 86400.0;
  EXPECT_NEAR(ns_day, want_ns, 0.5e-5 + 1e-12 * want_ns);  // f10.5
  EXPECT_NEAR(steps_day, want_steps, 0.5e-2 * want_steps);  // es10.2: 3 significant digits
  EXPECT_NEAR(share, 30.0, 0.005 + 1e-9);                  // f6.2
  EXPECT_TRUE(has("    CPU time  : " + io::fmt("(f10.2)", in.deltat).substr(0, 10) + " s"));
}

TEST(TrajectoryFrames, XyzFrameAndCoordinateLines) {
  io::reset_units();
  StructureState st;
  Array<double> x;
  test::small_structure(st, x);
  std::ostringstream out;
  io::set_listing(&out);
  xyz_frame(6, x, st, -1234.567);
  EXPECT_EQ(out.str(),
            "4\nscf done:         -1234.57\n"
            " O        1.000000        2.000000        3.000000\n"
            " H        1.000000        2.957200        3.000000\n"
            " H        0.073400        1.760000        3.000000\n"
            "Na        2.500000        7.000000        3.250000\n");
  out.str("");
  coordinate_lines(6, x, st);
  EXPECT_EQ(out.str().substr(0, out.str().find('\n')), "    1     1.0000000000     2.0000000000     3.0000000000");
  out.str("");
  dchelatd('#', 6);
  EXPECT_EQ(out.str(), "#\n");
  io::set_listing(nullptr);
}

// The progress line of standard error: the step of the total and its share, the rate
// of the period (20 main steps of two 0.5 fs inner steps in 2 s: 0.864 ns/day) and the
// wall-clock time the run ends at that rate (100 steps, 10 s, after `now`); without a
// total it gives the step and the rate, without a measured period the step alone.
TEST(ProgressLine, StepOfTotalRateAndExpectedEnd) {
  const char* tz = std::getenv("TZ");
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  ReportInputs in;
  in.nitdyn = 400;
  in.nitdyn_last = 500;
  in.nout = 20;
  in.diter = 2.0;
  in.dt = 0.5;
  in.deltat = 2.0;
  const double now = 1766620800.0;  // 25/12/2025 00:00:00 UTC
  EXPECT_EQ(progress_line(in, now), " Step 400 of 500 (80.0 %), 0.864 ns/day, expected end 00:00:10 25/12/2025\n");
  in.nitdyn = 500;
  EXPECT_EQ(progress_line(in, now), " Step 500 of 500 (100.0 %), 0.864 ns/day\n");
  in.nitdyn_last = 0;
  EXPECT_EQ(progress_line(in, now), " Step 500, 0.864 ns/day\n");
  in.nitdyn_last = 2000;
  in.deltat = 0.0;
  EXPECT_EQ(progress_line(in, now), " Step 500 of 2000 (25.0 %)\n");
  if (tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace quendar
