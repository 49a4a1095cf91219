#include "output/series.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "base/stop.hpp"
#include "io/format.hpp"
#include "output/fixture.hpp"

namespace quendar {
namespace {

using test::read_file;

class Series : public ::testing::Test {
 protected:
  void SetUp() override {
    io::reset_units();
    dir = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    base = dir + "/run";
  }
  void TearDown() override {
    io::set_listing(nullptr);
    io::reset_units();
  }
  std::vector<std::string> lines(const std::string& name) {
    std::istringstream in(read_file(name));
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  std::string dir, base;
};

int64_t step_of(const std::string& line) { return std::stoll(line); }

TEST_F(Series, SegRecordsCarryFullPrecision) {
  std::ofstream(base + ".seg") << "old line 1\nold line 2\nold line 3\n";
  const int32_t u = seg_open(base);
  seg_sample(u, 50, 0.1);
  seg_sample(u, 100, -2.5e-7);
  io::close(u);
  const auto l = lines(base + ".seg");  // a fresh run rewrites the file from its start
  ASSERT_EQ(l.size(), 2u);
  std::istringstream r(l[0]);
  int64_t n;
  double v;
  r >> n >> v;
  EXPECT_EQ(n, 50);
  EXPECT_EQ(v, 0.1);  // 17 significant digits read back to the same double
  std::istringstream r2(l[1]);
  r2 >> n >> v;
  EXPECT_EQ(v, -2.5e-7);
}

TEST_F(Series, SegRestartCutsBackToTheRestoredStep) {
  struct Case {
    int32_t restored, last_written;
    int64_t next_step;
    size_t kept;  // records kept before the next sample
  };
  // Records at 50, 100, ..., 6000; restart at 5000 keeps 100 records; the file ending
  // before the restored step (restart at 7000) keeps all 120 and appends.
  for (const Case c : {Case{5000, 6000, 5050, 100}, Case{7000, 6000, 7050, 120}}) {
    io::reset_units();
    int32_t u = seg_open(base);
    for (int32_t s = 50; s <= c.last_written; s += 50) seg_sample(u, s, s * 0.001);
    io::close(u);
    u = seg_open(base);
    double rg = 0.0;
    seg_restart(u, c.restored, rg);
    seg_sample(u, int32_t(c.next_step), 1.0);
    io::close(u);
    const auto l = lines(base + ".seg");
    ASSERT_EQ(l.size(), c.kept + 1) << c.restored;
    EXPECT_EQ(step_of(l[c.kept - 1]), std::min<int64_t>(c.restored, c.last_written));
    EXPECT_EQ(step_of(l.back()), c.next_step);
  }
}

TEST_F(Series, SegRestartStopsAtAnUnreadableRecord) {
  std::ofstream(base + ".seg") << " 50 1.0\n 100 2.0\n garbled\n 150 3.0\n";
  io::continue_output(base + ".seg");  // a restart goes on with the series an earlier run wrote
  const int32_t u = seg_open(base);
  double rg = 0.0;
  seg_restart(u, 1000, rg);
  EXPECT_EQ(rg, 2.0);
  seg_sample(u, 1050, 4.0);
  io::close(u);
  const auto l = lines(base + ".seg");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(step_of(l[2]), 1050);
}

TEST(LineFitTest, ClosedForms) {
  const double x1[] = {0.0, 1.0, 2.0}, y1[] = {1.0, 3.0, 5.0};
  LineFit f = reglin(x1, y1, 3);
  EXPECT_DOUBLE_EQ(f.a, 1.0);
  EXPECT_DOUBLE_EQ(f.b, 2.0);
  EXPECT_NEAR(f.chi2, 0.0, 1e-28);
  EXPECT_NEAR(f.siga, 0.0, 1e-14);
  EXPECT_NEAR(f.sigb, 0.0, 1e-14);
  // (0,0), (1,1), (2,1), (3,3): b = 0.9, a = -0.1, chi2 = 0.7, sigdat = sqrt(0.35),
  // sigb = sigdat / sqrt(5), siga = sigdat sqrt(0.7).
  const double x2[] = {0.0, 1.0, 2.0, 3.0}, y2[] = {0.0, 1.0, 1.0, 3.0};
  f = reglin(x2, y2, 4);
  EXPECT_NEAR(f.b, 0.9, 1e-15);
  EXPECT_NEAR(f.a, -0.1, 1e-15);
  EXPECT_NEAR(f.chi2, 0.7, 1e-15);
  EXPECT_NEAR(f.sigb, std::sqrt(0.35 / 5.0), 1e-15);
  EXPECT_NEAR(f.siga, std::sqrt(0.35 * 0.7), 1e-15);
  // Too few points for errors, or no spread in x: finite values, zero errors.
  const double x3[] = {2.0, 2.0, 2.0}, y3[] = {1.0, 2.0, 3.0};
  f = reglin(x3, y3, 3);
  EXPECT_EQ(f.b, 0.0);
  EXPECT_DOUBLE_EQ(f.a, 2.0);
  EXPECT_EQ(f.sigb, 0.0);
  f = reglin(x1, y1, 2);
  EXPECT_DOUBLE_EQ(f.b, 2.0);
  EXPECT_EQ(f.sigb, 0.0);
}

// 2500 production steps: 2501 rows (the last call adds one), written as two blocks of
// 1000 and 501 at the end; each row is K - W + W_rec + W_cons of its step plus the
// position-constraint part of the next call.
TEST_F(Series, StressRowsAndBlocks) {
  StructureState st;
  st.natc = 1;
  st.cmatom.allocate(1);
  st.cmatom(1) = 2.0;
  Array<double> pt(3);
  pt(1) = 0.02, pt(2) = 0.03, pt(3) = -0.01;
  StressSeries ss;
  StressInputs in{2.0, 27000.0, 300.0, 1, {1.0, 2.0, 3.0}, {0.5, 0.25, 0.125}, {0.01, 0.02, 0.03}, {1e-3, 2e-3, 3e-3}};
  stress_tensor_output(true, false, base, st, pt, in, ss, 6);
  for (int s = 1; s <= 2500; ++s) stress_tensor_output(false, false, base, st, pt, in, ss, 6);
  stress_tensor_output(false, true, base, st, pt, in, ss, 6);
  const auto l = lines(base + ".str");
  ASSERT_EQ(l.size(), 2502u);
  EXPECT_EQ(l[0], "#  xy    xz   yz     time step     2.00 fs, volume             27000.00 angs3, temperature   300.00 K");
  const double dm = 1.0 / (2.0 * 4.186e-4);
  const double kin[] = {0.02 * 0.03 * dm, 0.02 * -0.01 * dm, 0.03 * -0.01 * dm};
  auto row = [&](double extra) {
    std::string want;
    for (int c = 0; c < 3; ++c)
      want += io::fmt("(2x,f16.8)", kin[c] - in.virial[size_t(c)] + in.rec0[size_t(c)] + in.cons[size_t(c)] +
                                        extra * in.cons_old[size_t(c)]);
    want.erase(std::remove(want.begin(), want.end(), '\n'), want.end());
    return want;
  };
  EXPECT_EQ(l[1], row(1.0));     // completed by the next call's constraint part
  EXPECT_EQ(l[1000], row(0.0));  // last row of a block: its part spills into row 0
  EXPECT_EQ(l[1001], row(1.0));
  EXPECT_EQ(l[2501], row(0.0));  // the extra row of the last call
  EXPECT_EQ(l[1].size(), 54u);
  EXPECT_FALSE(io::is_open(ss.numstres));
}

TEST_F(Series, EvaporationRowsAndRestart) {
  EvaporationSeries es;
  Array<lbool> cevap;
  int32_t nevap = 7;
  evaporation(true, false, base, false, 12, 0, 2.0, nevap, cevap, es);
  EXPECT_EQ(nevap, 0);
  EXPECT_EQ(cevap.size(), 12);
  for (int32_t s = 1; s <= 30; ++s) {
    if (s == 10) nevap = 2;
    if (s == 25) nevap = 1;
    evaporation(false, false, base, false, 12, s, 2.0, nevap, cevap, es);
  }
  evaporation(false, true, base, false, 12, 30, 2.0, nevap, cevap, es);
  const std::string first = "#  molecule  time \n           2             20.0\n           1             50.0\n";
  EXPECT_EQ(read_file(base + ".eva"), first);
  // A restart keeps the lines and writes no second title; nothing leaving adds nothing.
  evaporation(true, false, base, true, 12, 30, 2.0, nevap, cevap, es);
  evaporation(false, false, base, true, 12, 31, 2.0, nevap, cevap, es);
  evaporation(false, true, base, true, 12, 31, 2.0, nevap, cevap, es);
  EXPECT_EQ(read_file(base + ".eva"), first);
  evaporation(true, false, base, false, 12, 0, 2.0, nevap, cevap, es);
  evaporation(false, true, base, false, 12, 0, 2.0, nevap, cevap, es);
  EXPECT_EQ(read_file(base + ".eva"), "#  molecule  time \n");
}

class Diffusion : public Series {
 protected:
  void SetUp() override {
    Series::SetUp();
    st.natc = 2;
    st.nvarc = 6;
    st.cmatom.allocate(2);
    st.cmatom(1) = 16.0, st.cmatom(2) = 1.0;
    st.npart_tot(-1) = 2, st.npart_tot(0) = 2;
    top.molecule_tot_num = 2;
    top.nmolec.allocate(Range(0, 2));
    top.nmolec(0) = 0, top.nmolec(1) = 1, top.nmolec(2) = 2;
    top.molec.allocate(2);
    top.molec(1) = 1, top.molec(2) = 2;
    for (auto* a : {&xd, &pt, &xdepi, &xdep}) a->allocate(6);
  }
  StructureState st;
  Topology top;
  GroupState grp;
  Array<double> xd, pt, xdepi, xdep;
  DiffusionSeries ds;
};

// A particle whose mean-square displacement grows as 6 D t: the window's fit gives D
// back to round-off (the standard error vanishes with the residuals).
TEST_F(Diffusion, WindowFitGivesTheDiffusionCoefficient) {
  DiffusionInputs in;
  in.n_diffusion = {1, 1};
  in.naveg_short = 100;
  in.npasdyn = 1;
  in.dt = 0.5, in.diter = 2.0;
  in.cbox = true;
  const double six_d = 0.012;  // Å²/fs
  bool cstart = true;
  for (int32_t s = 1; s <= 100; ++s) {
    const double t = s * in.diter * in.dt;
    xdep(1) = xdepi(1) + std::sqrt(six_d * t);
    xd(1) = 42.0;
    deplace(cstart, base, xd, pt, st, top, grp, in, xdepi, xdep, ds);
    if (s == 99) {
      EXPECT_EQ(ds.ndata, 49);  // samples at steps 51 .. 99
      EXPECT_FALSE(ds.cdepout);
    }
  }
  EXPECT_TRUE(ds.cdepout);
  // 1e-15 relative: a line fitted through points exact to a few ulps.
  EXPECT_NEAR(ds.depmoy, six_d / 60.0, 1e-15);
  EXPECT_NEAR(ds.depmoy2, 0.0, 1e-15);
  EXPECT_EQ(ds.ndata, 0);
  EXPECT_EQ(xdepi(1), 42.0);  // new window origin
  EXPECT_EQ(xdep(1), 42.0);
  io::close(ds.numdif);
  const std::string text = read_file(base + ".dif");
  EXPECT_EQ(text.substr(0, 26), "#   Temps   Coefficient \n ");
  EXPECT_NE(text.find("\n             51.000       0.6120000000\n"), std::string::npos) << text.substr(0, 200);
}

TEST_F(Diffusion, WindowSamplesTheSecondHalfOnItsGrid) {
  DiffusionInputs in;
  in.n_diffusion = {1, 1};
  in.naveg_short = 10000;
  in.npasdyn = 1;
  in.dt = 1.0;
  bool cstart = true;
  for (int32_t s = 1; s <= 9999; ++s) deplace(cstart, base, xd, pt, st, top, grp, in, xdepi, xdep, ds);
  EXPECT_EQ(ds.ndata, 499);  // 5010, 5020, ..., 9990
  EXPECT_EQ(ds.temps[0], 5010.0);
  EXPECT_EQ(ds.temps[498], 9990.0);
  deplace(cstart, base, xd, pt, st, top, grp, in, xdepi, xdep, ds);
  EXPECT_EQ(ds.depmoy, 0.0);  // no box: every sample is 0
  EXPECT_EQ(ds.ntdep, 0);
}

TEST_F(Diffusion, VelocitySeriesOfOneMolecule) {
  DiffusionInputs in;
  in.n_diffusion = {2, 0};
  in.nstepd = 3;
  in.npasdyn = 1;
  pt(4) = 0.5, pt(5) = -0.25, pt(6) = 1.0;
  bool cstart = true;
  for (int s = 1; s <= 3; ++s) deplace(cstart, base, xd, pt, st, top, grp, in, xdepi, xdep, ds);
  io::close(ds.numpt);
  const std::string row = "   0.500000000000   -0.250000000000    1.000000000000\n";
  EXPECT_EQ(read_file(base + ".vit"), "#  ptx  pty  ptz \n" + row + row + row);
  in.n_diffusion = {9, 0};
  cstart = true;
  std::ostringstream listing;
  io::set_listing(&listing);
  EXPECT_THROW(deplace(cstart, base, xd, pt, st, top, grp, in, xdepi, xdep, ds), run_stopped);
  EXPECT_NE(listing.str().find(" Error deplace : no molecule identified, must stop"), std::string::npos);
}

}  // namespace
}  // namespace quendar
