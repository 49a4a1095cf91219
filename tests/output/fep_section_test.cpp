#include "output/fep_section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/stop.hpp"
#include "io/format.hpp"
#include "output/fixture.hpp"
#include "output/restart_file.hpp"

namespace quendar {
namespace {

using test::read_file;

class FepSection : public ::testing::Test {
 protected:
  void SetUp() override {
    io::reset_units();
    name = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/fep.sec";
    aopt.calch = true;
    aopt.nitalch = 10;
    aopt.ndalch1 = 100;
    aopt.ndalch2 = 400;
    fp.niter_alc_start = 1;
    fp.niter_alc = 3;
    fp.niter_ref_alc = 250;
    fp.nmoy_ref_alc = 40;
    fp.nsample_alc = 40;
    fp.cl_alc = 0.1;
    fp.diter1_alc = 0.25;
    fp.icav = 2, fp.ncavfin = 2;
    for (int k = 1; k <= 10; ++k) {
      fp.deltaf(k) = 0.5 * k, fp.deltaf2(k) = 0.3 * k * k;
      fp.deltaff(k) = 2.0 / k, fp.deltaff2(k) = 5.0 / k;
    }
    valeur.allocate(Range(0, 33), Range(0, 11));
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 33; ++k) valeur(k, i) = 100.0 * i + k + 0.125;
  }
  void TearDown() override { io::reset_units(); }
  void write() {
    ASSERT_EQ(io::open(20, name, io::Status::replace), 0);
    coofep_write(20, '#', fp, aopt.nitalch, valeur);
    io::close(20);
  }
  bool read(FepProgress& into, Array<double, 2>& table, const FepReadTargets& t = {}) {
    EXPECT_EQ(io::open(20, name, io::Status::old), 0);
    const bool ok = coofep_read(20, into, aopt, table, t);
    io::close(20);
    return ok;
  }
  AlchemyOptions aopt;
  FepProgress fp;
  Array<double, 2> valeur;
  std::string name;
};

// FEP: accumulators go through their logarithms (f20.8: 5e-9 absolute in ln v, so
// 1e-8 relative in v); a zero is written as the ln 0 marker and comes back as 0.
// Every component of every window is restored to the rounding of its es24.16 field
// (1e-15 relative).
TEST_F(FepSection, FepRoundTripKeepsEveryWindowAndComponent) {
  fp.nmethal = 0;
  fp.deltaff(3) = 0.0;
  write();
  const std::string text = read_file(name);
  EXPECT_EQ(text.substr(0, text.find('\n')), "# Integration thermodynamique : approche 0");
  EXPECT_NE(text.find("# Etape globale  : 2/2\n# Etape locale   :   3\n# Iteration      :       250\n"), std::string::npos);
  EXPECT_NE(text.find("# Parametre lambda :      0.25000000\n# calcul direct \n"), std::string::npos);
  EXPECT_NE(text.find("# Valeur F intermediaire :    -9999999.99999900"), std::string::npos);
  EXPECT_NE(text.find("# Iteration/lambda/F \n#       1      0.0000   1.0112500000000000E+02   1.0212500000000000E+02"),
            std::string::npos);
  FepProgress back;
  back.niter_alc = 1;
  back.cl_alc = 0.1;
  Array<double, 2> table(Range(0, 33), Range(0, 11));
  int32_t nstepd = 10000;
  ASSERT_TRUE(read(back, table, FepReadTargets{false, &nstepd, nullptr}));
  EXPECT_EQ(back.niter_alc, 3);
  EXPECT_EQ(back.niter_ref_alc, 250);
  EXPECT_EQ(back.icav, 2);
  EXPECT_DOUBLE_EQ(back.diter2_alc, 0.75);
  EXPECT_EQ(back.deltaff(3), 0.0);
  for (int k = 1; k <= 10; ++k) {
    EXPECT_NEAR(back.deltaf(k), fp.deltaf(k), 1e-8 * fp.deltaf(k));
    EXPECT_NEAR(back.deltaf2(k), fp.deltaf2(k), 1e-8 * fp.deltaf2(k));
  }
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 33; ++k) EXPECT_NEAR(table(k, i), valeur(k, i), 1e-15 * valeur(k, i)) << i << " " << k;
  // Steps left: 500 per window moved over (from window 1 to 3) and the window's own.
  EXPECT_EQ(nstepd, 10000 - 500 * 2 - 250);
}

TEST_F(FepSection, TiScalingAndEdgeValues) {
  fp.nmethal = 1;
  fp.nsample_alc = 0;  // no sample yet: the values are scaled by the window width alone
  fp.diter1_alc = -1e-12;
  fp.deltaf2(2) = -1.0;
  fp.niter_alc_start = 5;  // nothing held in the table: no title, no rows
  write();
  const std::string text = read_file(name);
  EXPECT_NE(text.find("# Parametre lambda :      0.00000000\n"), std::string::npos);
  EXPECT_NE(text.find("# Valeur F intermediaire :           0.05000000           0.05477226\n"), std::string::npos);
  EXPECT_NE(text.find("# Valeur F intermediaire :           0.10000000           0.00000000\n"), std::string::npos);
  EXPECT_EQ(text.find("Iteration/lambda/F"), std::string::npos);
  FepProgress back = fp;
  Array<double, 2> table(Range(0, 33), Range(0, 11));
  ASSERT_TRUE(read(back, table));
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(back.deltaf(k), 0.0);  // a count of 0 clears them
}

// Jarzynski: the sums of the sweep, the start coordinates of the sweeps, the sample
// count and the window's sums of its means come back bit for bit (17 digits).
TEST_F(FepSection, JarzynskiRoundTripKeepsTheSweepAndItsStart) {
  fp.nmethal = 2;
  fp.nsample_alc = 7;
  fp.xi_jar = {1.0 / 3.0, -2.5e-7, 12345.678901234567, -0.1, 0.2, 1e-300};
  fp.nstep_alc = 321, fp.sum_epot = -1234.5678901234567, fp.sum_epot2 = 9.87654321e6, fp.sum_vol = 2.0 / 7.0;
  fp.deltaf(5) = -3.0 / 7.0;
  write();
  FepProgress back;
  Array<double, 2> table(Range(0, 33), Range(0, 11));
  ASSERT_TRUE(read(back, table));
  EXPECT_EQ(back.nsample_alc, 7);
  EXPECT_EQ(back.xi_jar, fp.xi_jar);
  EXPECT_EQ(back.nstep_alc, 321);
  EXPECT_EQ(back.sum_epot, fp.sum_epot);
  EXPECT_EQ(back.sum_epot2, fp.sum_epot2);
  EXPECT_EQ(back.sum_vol, fp.sum_vol);
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(back.deltaf(k), fp.deltaf(k));
    EXPECT_EQ(back.deltaf2(k), fp.deltaf2(k));
  }
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 33; ++k) EXPECT_EQ(table(k, i), valeur(k, i));
}

// A section cut short after any of its lines, or with a count of start coordinates
// beyond reason, is a malformed section (the restart reader then stops), never a
// read past the text.
TEST_F(FepSection, TruncatedOrGarbledSectionIsRefused) {
  fp.nmethal = 2;
  fp.xi_jar = {1.0, 2.0, 3.0};
  write();
  const std::string text = read_file(name);
  std::vector<size_t> ends;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ends.push_back(at + 1);
  for (size_t k = 0; k + 1 < ends.size(); ++k) {
    std::ofstream(name, std::ios::trunc) << text.substr(0, ends[k]);
    FepProgress back;
    Array<double, 2> table(Range(0, 33), Range(0, 11));
    EXPECT_FALSE(read(back, table)) << "cut after line " << k + 1;
  }
  std::string bad = text;
  const size_t at = bad.find("# Depart Jarzynski : ");
  ASSERT_NE(at, std::string::npos);
  bad.replace(at + 21, 9, "999999999");
  std::ofstream(name, std::ios::trunc) << bad;
  FepProgress back;
  Array<double, 2> table(Range(0, 33), Range(0, 11));
  EXPECT_FALSE(read(back, table));
}

// The lines are read as words, not by the writer's columns: a line whose blanks
// became tabs reads the same values, and one with a value written shorter reads that
// value (the columns took a piece of the next number instead). A result line with a
// value missing or not finite, or of another window, is refused.
TEST_F(FepSection, LinesAreReadAsWords) {
  fp.nmethal = 1;
  write();
  const std::string text = read_file(name);
  const std::string row = "#       1      0.0000   1.0112500000000000E+02   1.0212500000000000E+02";
  ASSERT_NE(text.find(row), std::string::npos) << text;
  auto spoiled = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
    std::ofstream(name, std::ios::trunc) << t;
  };
  auto tabbed = [](std::string l) {
    std::string t;
    for (size_t k = 0; k < l.size(); ++k)
      if (l[k] != ' ') t += l[k];
      else if (t.empty() || t.back() != '\t') t += '\t';
    return t;
  };
  const std::string lambda = "# Parametre lambda :      0.25000000", means = "# Moyennes fenetre : ";
  const size_t m = text.find(means);
  ASSERT_NE(m, std::string::npos);
  const std::string means_line = text.substr(m, text.find('\n', m) - m);
  std::string t = text;
  for (const std::string& l : {row, lambda, means_line}) t.replace(t.find(l), l.size(), tabbed(l));
  std::ofstream(name, std::ios::trunc) << t;
  FepProgress back;
  back.cl_alc = 0.1;
  Array<double, 2> table(Range(0, 33), Range(0, 11));
  ASSERT_TRUE(read(back, table));
  EXPECT_DOUBLE_EQ(back.diter1_alc, 0.25);
  for (int k = 1; k <= 33; ++k) EXPECT_EQ(table(k, 1), valeur(k, 1)) << k;

  spoiled("   1.0112500000000000E+02   1.0212500000000000E+02", "   101.125   1.0212500000000000E+02");
  ASSERT_TRUE(read(back, table));
  EXPECT_EQ(table(1, 1), 101.125);
  EXPECT_EQ(table(2, 1), 102.125);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"   1.0112500000000000E+02", ""},
                                 {"   1.0112500000000000E+02", "   nan"},
                                 {"   1.0112500000000000E+02", "   1.0112500000000000E+02   7"},
                                 {"#       1      0.0000   1.01125", "#       2      0.0000   1.01125"},
                                 {"# Parametre lambda :      0.25000000", "# Parametre lambda :      inf"},
                                 {"# Valeur F intermediaire :           0.00125000", "# Valeur F intermediaire :  -1e308"},
                                 {"   1.0112500000000000E+02", "   1e200"}}) {
    SCOPED_TRACE(to);
    spoiled(from, to);
    EXPECT_FALSE(read(back, table));
  }
}

TEST_F(FepSection, PastTheLastWindowNothingIsWrittenOrRead) {
  fp.niter_alc = aopt.nitalch + 2;
  write();
  EXPECT_EQ(read_file(name), "");
  FepProgress back = fp;
  back.cstart_store_alc = true;
  Array<double, 2> table(Range(0, 33), Range(0, 11));
  EXPECT_TRUE(read(back, table));
  EXPECT_FALSE(back.cstart_store_alc);
  EXPECT_EQ(back.niter_alc, aopt.nitalch + 2);
}

TEST_F(FepSection, WindowOutsideTheTableStops) {
  fp.nmethal = 1;
  write();
  Array<double, 2> small(Range(0, 33), Range(0, 2));
  FepProgress back;
  EXPECT_THROW(read(back, small), run_stopped);
}

// Through the restart reader: an alchemical NVT block restores the progress record
// and still finds its coordinates.
TEST_F(FepSection, RestartReaderRestoresTheSection) {
  StructureState st;
  Array<double> x, pt, pm;
  test::small_structure(st, x);
  st.natpol_inv.fill(0);
  pt.allocate(12);
  pm.allocate(3);
  fp.nmethal = 1;
  RestartRun run;
  run.noutput = 2;
  run.calch = true;
  run.work1 = WorkType::NVT;
  RestartThermostat th;
  th.nhoover = 1;
  FepLink link{&fp, &valeur, &aopt, {}};
  ASSERT_EQ(io::open(20, name, io::Status::replace), 0);
  for (int32_t s : {100, 200, 300}) {
    io::put(20, "(a1,' Iteration : ',i10,32x,f21.2,' fs')", '#', s, 1.0 * s);
    wxvg(20, 0, 3, x, pt, pm, "", st, s, 0.0, run, th, &link);
    wxvg(20, 0, 4, x, pt, pm, "", st, s, 0.0, run, th, &link);
  }
  io::close(20);
  ASSERT_EQ(io::open(20, name, io::Status::old), 0);
  FepProgress back;
  back.cl_alc = 0.1;
  Array<double, 2> table(Range(0, 33), Range(0, 11));
  FepLink in{&back, &table, &aopt, {}};
  Array<double> xr(12), ptr(12), pmr(3);
  double epot = 0.0;
  int32_t nresti = 0;
  const RestartResult res = lastdyn(6, 20, 0, nresti, xr, ptr, pmr, epot, st, run, th, &in);
  EXPECT_EQ(nresti, 200);
  EXPECT_FALSE(res.calch_like);
  EXPECT_EQ(back.niter_alc, 3);
  EXPECT_NEAR(back.deltaf(4), fp.deltaf(4), 1e-8);
  EXPECT_NEAR(table(33, 3), valeur(33, 3), 1e-15 * valeur(33, 3));
  EXPECT_NEAR(xr(1), x(1), 1e-6);
}

}  // namespace
}  // namespace quendar
