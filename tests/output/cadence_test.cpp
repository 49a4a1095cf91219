/*
 * Drives dynout through initial and report calls on a four-particle structure and checks what
 * reaches the restart text on unit 20, the frames on unit 22 and the in-memory listing. The
 * fixture owns all state that the calls share, and each call sees it through a freshly built
 * CadenceLinks. Tests therefore change the fixture first, then report, then close the units before
 * reading the files back. One test also passes the written restart file to lastdyn to show that
 * the two sides agree.
 */
#include "output/cadence.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "output/fixture.hpp"

namespace quendar {
namespace {

using test::read_file;

class Cadence : public ::testing::Test {
 protected:
  void SetUp() override {
    io::reset_units();
    io::set_listing(&listing);
    // Resets st and allocates its arrays, so every other change to st has to come after it.
    test::small_structure(st, x);
    st.natpol_inv.fill(0);
    pt.allocate(12);
    pm.allocate(3);
    // A different value per component (3 for each of 4 particles), so a swapped or shifted
    // component shows up on reading back.
    for (int c = 1; c <= 12; ++c) pt(c) = 0.001 * c;
    dir = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    base = dir + "/run";
    // The particle frame takes its header from this coordinate file, and the run stops if it
    // cannot be opened.
    std::ofstream(base + ".xyz") << "   4\n";
    rr.noutput = 2;
    rr.work = WorkType::dyT;
    rr.work1 = WorkType::NVT;
    th.nhoover = 2;
    th.qt(1) = 10.0, th.qt(2) = 5.0;
    run.work = WorkType::dyT;
    run.nom3 = base;
    run.numxvg = 20;
    run.numout = 22;
    // The unit numbers must match run.numxvg and run.numout above.
    ASSERT_EQ(io::open(20, base + ".xvg", io::Status::replace), 0);
    ASSERT_EQ(io::open(22, base + ".cro", io::Status::replace), 0);
    report.cdyn = true;
    report.dt = 1.0;
    report.nout = 10;
    report.deltat = 1.0;
  }
  void TearDown() override {
    // Detached here because the listing stream is a fixture member and dies with it.
    io::set_listing(nullptr);
    io::reset_units();
  }
  CadenceLinks links() {
    // FrameMode copies rr.noutput at this moment, so a test must set rr before the links are
    // built.
    return CadenceLinks{st, pm, report, cdepout, snap, rr, th, nullptr, frames, FrameMode{true, rr.noutput, false, false}, 4};
  }
  void report_step(int32_t step, const Array<double>& xs) {
    report.nitdyn = step;
    CadenceLinks l = links();
    dynout(0, xs, pt, 1.0, base, run, l, cs);
  }
  std::ostringstream listing;
  StructureState st;
  Array<double> x, pt, pm;
  std::string dir, base;
  RestartRun rr;
  RestartThermostat th;
  CadenceRun run;
  CadenceState cs;
  ReportInputs report;
  ReportSnapshot snap;
  FrameFileState frames;
  bool cdepout = false;
};

// Three reports, then the restart reader on the file they wrote restores the middle
// one: the cadence writes blocks the reader takes back (1e-6 Å in text mode).
TEST_F(Cadence, ReportBlocksRestartExactly) {
  CadenceLinks l = links();
  dynout(1, x, pt, 0.0, base, run, l, cs);  // initial call: first frame and inertia frame
  std::vector<Array<double>> xs;
  for (int32_t s : {10, 20, 30}) {
    Array<double> a = x;
    // Step 20 shifts every component by 0.2 and its neighbours by 0.1 and 0.3, far beyond the 1e-6
    // tolerance, so only the right block can match.
    for (int c = 1; c <= 12; ++c) a(c) += 0.01 * s;
    xs.push_back(a);
    report_step(s, a);
  }
  EXPECT_EQ(cs.nstout, 30);
  io::close(20);
  io::close(22);
  const std::string cro = read_file(base + ".cro");
  size_t frames_written = 0;
  for (size_t at = cro.find("scf done: "); at != std::string::npos; at = cro.find("scf done: ", at + 1)) ++frames_written;
  EXPECT_EQ(frames_written, 4u);  // the initial frame and one per report
  EXPECT_TRUE(std::filesystem::exists(base + ".xpt"));
  ASSERT_EQ(io::open(20, base + ".xvg", io::Status::old), 0);
  Array<double> xr(12), ptr(12), pmr(3);
  double epot = 0.0;
  int32_t nresti = 0;
  RestartThermostat back;
  // Cleared so that the 1.0 expected below can only come from the file.
  st.xg1 = st.xg2 = st.xg3 = 0.0;  // comes back from the inertia frame block
  const RestartResult res = lastdyn(6, 20, 0, nresti, xr, ptr, pmr, epot, st, rr, back);
  EXPECT_EQ(nresti, 20);
  EXPECT_TRUE(res.crtyp);
  EXPECT_EQ(st.xg1, 1.0);
  for (int c = 1; c <= 12; ++c) {
    EXPECT_NEAR(xr(c), xs[1](c), 1e-6) << c;
    EXPECT_NEAR(ptr(c), pt(c), 1e-12) << c;
  }
  EXPECT_EQ(back.qt(2), 5.0);
}

TEST_F(Cadence, DiffusionLineInTheListingAndTheCopy) {
  cdepout = true;
  report.depmoy = 1e-5;
  report_step(10, x);
  io::close(20);
  EXPECT_NE(listing.str().find("Coefficient of diffusion"), std::string::npos);
  EXPECT_NE(read_file(base + ".xvg").find("#  Coefficient of diffusion"), std::string::npos);
  // The report resets the caller's flag through the links.
  EXPECT_FALSE(cdepout);
}

TEST_F(Cadence, WithoutTrajectoryOnlyTheListing) {
  rr.noutput = 0;
  report_step(10, x);
  io::close(20);
  io::close(22);
  EXPECT_NE(listing.str().find(" Iteration :         10"), std::string::npos);
  EXPECT_EQ(read_file(base + ".xvg"), "");
  EXPECT_EQ(read_file(base + ".cro"), "");
}

TEST_F(Cadence, FloodingWritesNothing) {
  // Only work1 changes; run.work stays dyT.
  rr.work1 = WorkType::flo;
  report_step(10, x);
  EXPECT_EQ(cs.nstout, 0);
  EXPECT_EQ(listing.str(), "");
}

TEST_F(Cadence, PeriodicInitialCallHasNoInertiaFrame) {
  st.cbox = true;
  CadenceLinks l = links();
  dynout(1, x, pt, 0.0, base, run, l, cs);
  io::close(20);
  EXPECT_EQ(read_file(base + ".xvg").find("Inertia framework"), std::string::npos);
}

}  // namespace
}  // namespace quendar
