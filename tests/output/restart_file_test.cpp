/*
 * Writes short runs to a scratch directory, restarts from them and compares coordinates, momenta,
 * dipoles, box and thermostat with what was saved. Text goes through unit 20, the binary file
 * through unit 21 and the PDB trajectory through unit 22. A run is closed once written; a restart
 * reopens it and leaves its units open, so that a test can go on writing where the restart
 * stopped. The tests must therefore close the units or reset them before opening the same files
 * again. Further tests compare the file layout itself, or expect a stop on input that does not
 * match.
 */
#include "output/restart_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/stop.hpp"
#include "io/format.hpp"
#include "output/fixture.hpp"
#include "output/lab_frame.hpp"
#include "output/structure_writers.hpp"

namespace quendar {
namespace {

using test::data_file;
using test::read_file;

// Keeps the written and the restored data apart: x, pt, pm and th go out, xr, ptr, pmr and thr
// come back. The structure st serves both directions, so a test that wants to prove a box or frame
// value was read must first overwrite it in st.
class RestartFile : public ::testing::Test {
 protected:
  void SetUp() override {
    io::reset_units();
    io::set_listing(&listing);
    test::small_structure(st, x);
    // Internal 2 (the oxygen) and 1 (the ion) carry polarizable sites 1 and 2.
    st.natpol_inv.fill(0);
    st.natpol_inv(2) = 1;
    st.natpol_inv(1) = 2;
    pt.allocate(3 * st.ntot_part);
    pm.allocate(6);
    // The quadratic term puts digits in the ninth decimal (c = 1 gives -0.026999999), so a
    // momentum field that kept fewer decimals would fail the 1e-12 comparison. The sign changes
    // between c = 3 and c = 4, which covers both signs.
    for (int32_t c = 1; c <= 3 * st.ntot_part; ++c) pt(c) = 0.01 * c - 0.037 + 1e-9 * c * c;
    for (int32_t c = 1; c <= 6; ++c) pm(c) = 0.05 * c - 0.1;
    th.nhoover = 3;
    for (int32_t j = 1; j <= 3; ++j) {
      // The first link gets a different mass from the others, and the second chain below gets
      // other values than the first, so that mixed-up links or chains show. The values end before
      // the tenth decimal and lose nothing in the text field.
      th.xt(j) = 0.1 * j, th.vt(j) = 0.002 * j, th.gt(j) = -0.0003 * j, th.qt(j) = j == 1 ? 1500.0 : 30.0;
      th.xtp(j) = -0.5 * j, th.vtp(j) = 1e-4 * j, th.gtp(j) = 2e-6 * j, th.qtp(j) = 900.0 + j;
    }
    th.vv = 1.25e-5, th.qv = 123456.0;
    th.dlxmoy = 19.5, th.dlymoy = 21.0, th.dlzmoy = 22.0;
    // Named after the running test, so that the tests do not write over each other's files.
    dir = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    base = dir + "/run";
    // The three lines try the 120-column copy: the first has 24 characters and is padded with 96
    // blanks, the second loses its last 10 of 130, and the third is short.
    std::ofstream(dir + "/donnee") << "Type de calcul : dyT NVT\n" << std::string(130, 'x') << "\nshort\n";
  }
  // The listing stream is a member of the fixture, so it is detached here before it is destroyed.
  void TearDown() override {
    io::set_listing(nullptr);
    io::reset_units();
  }
  // The "#" copy of the report opens every block: dashed line, lone prefix, header.
  void report_copy(int32_t unit, int32_t nitdyn) {
    io::put(unit, "(a1,a80)", '#', std::string(80, '-'));
    io::put(unit, "(a1)", '#');
    io::put(unit, "(a1,' Iteration : ',i10,32x,f21.2,' fs')", '#', nitdyn, nitdyn * 2.0);
    io::put(unit, "(a1)", '#');
    io::put(unit, "(a1,2x,'Emoy : ',f15.2)", '#', -12.5);
  }
  // A fresh run: header, inertia frame, then one block per step of `steps`, with the
  // coordinates shifted by the step so that every block differs.
  void write_run(const RestartRun& run, const std::vector<int32_t>& steps) {
    // A failed ASSERT leaves this helper but not the calling test, which then goes on with an
    // incomplete file; the first failure reported is the one to look at.
    ASSERT_EQ(io::open(20, base + ".xvg", io::Status::replace), 0);
    if (run.noutput == 8) {
      ASSERT_EQ(io::open(21, base + ".xvg.bin", io::Status::replace, io::Form::unformatted), 0);
    }
    // The third argument selects the part to write, and the header (2) comes before the inertia
    // frame (1). Parts 3 and 4 follow the report copy and together complete a block.
    wxvg(20, 21, 2, x, pt, pm, dir + "/donnee", st, 0, 0.0, run, th);
    wxvg(20, 21, 1, x, pt, pm, dir + "/donnee", st, 0, 0.0, run, th);
    for (int32_t s : steps) {
      Array<double> xs = shifted(s);
      report_copy(20, s);
      // The energy depends on the step, so it identifies the block too: step 200 stores -300, the
      // value expected after the binary restart.
      wxvg(20, 21, 3, xs, pt, pm, dir + "/donnee", st, s, -100.0 - s, run, th);
      wxvg(20, 21, 4, xs, pt, pm, dir + "/donnee", st, s, -100.0 - s, run, th);
    }
    io::close(20);
    if (run.noutput == 8) io::close(21);
  }
  // Neighbouring blocks 100 steps apart differ by 0.1 in each coordinate, far above the
  // tolerances, so reading the wrong block cannot pass. The second term differs from component to
  // component and reveals swapped ones: step 200 moves component 1 by 0.3234567.
  Array<double> shifted(int32_t s) const {
    Array<double> xs = x;
    for (int32_t c = 1; c <= xs.size(); ++c) xs(c) += 1e-3 * s + 0.1234567 * c;
    return xs;
  }
  // Restart into cleared arrays.
  RestartResult restart(const RestartRun& run, int32_t& nresti) {
    // On entry nresti = 0 asks for the last complete block and any other value used here for that
    // very step; on return it holds the step found. The status must keep the existing contents,
    // since the file is both read and continued.
    EXPECT_EQ(io::open(20, base + ".xvg", io::Status::unknown), 0);
    if (run.noutput == 8) {
      EXPECT_EQ(io::open(21, base + ".xvg.bin", io::Status::unknown, io::Form::unformatted), 0);
    }
    // The sizes follow the present st.ntot_part, not the count in the file, which is what lets a
    // test restart with a structure of another size.
    xr.allocate(3 * st.ntot_part);
    ptr.allocate(3 * st.ntot_part);
    pmr.allocate(6);
    return lastdyn(6, 20, run.noutput == 8 ? 21 : 0, nresti, xr, ptr, pmr, epot, st, run, thr);
  }
  std::ostringstream listing;
  StructureState st;
  Array<double> x, pt, pm, xr, ptr, pmr;
  RestartThermostat th, thr;
  double epot = 0.0;
  std::string dir, base;
};

// Output mode 2 writes text alone; tests that change noutput to 8 add the binary file on unit 21.
RestartRun text_nvt() {
  RestartRun r;
  r.noutput = 2;
  r.work = WorkType::dyT;
  r.work1 = WorkType::NVT;
  return r;
}

// The whole section is compared with a stored reference, so a change of one blank in the format
// needs a new reference file.
TEST_F(RestartFile, NvtSectionWithThreeLinksMatchesTheDocumentedText) {
  ASSERT_EQ(io::open(20, base + ".sec", io::Status::replace), 0);
  cooext(20, '#', text_nvt(), th, st);
  io::close(20);
  EXPECT_EQ(read_file(base + ".sec"), data_file("output/nvt3.section"));
}

// The mean cell line depends on the vol setting: the two Langevin cases differ by that line alone.
// The replica case has its weight and no cell, and the GGMT case labels its cell as constant.
TEST_F(RestartFile, SectionsOfTheOtherEnsembles) {
  struct Case {
    WorkType work1, work2;
    bool rep;
    std::vector<std::string> lines;  // every line of the section, prefix included
  };
  const std::string cell = "# Dimension de la cellule periodique ";
  const std::string inst = "#  Valeurs instantanees :   20.0000000000000   21.5000000000000   22.2500000000000";
  const std::string mean = "#  Valeurs moyennes     :   19.5000000000000   21.0000000000000   22.0000000000000";
  const Case cases[] = {
      {WorkType::lan, WorkType::none, false, {"#", "# Type de simulation : langevin", "#", cell, "#", inst, "#"}},
      {WorkType::lan, WorkType::vol, false, {"#", "# Type de simulation : langevin", "#", cell, "#", inst, mean, "#"}},
      {WorkType::NSP, WorkType::none, true, {"#", "# Optimized weight for replica exchange        0.750", "#"}},
      {WorkType::yos, WorkType::none, false,
       {"#", "# Type de simulation : GGMT", "#", "# Variables dynamiques associees au thermostat ", "#",
        "#  S :          1.5000000000 PS :         -0.2500000000", "#  S :          2.0000000000 PS :          0.1250000000",
        "#", cell, "#", "#  Valeurs constantes   :   20.0000000000000   21.5000000000000   22.2500000000000", "#"}},
  };
  th.weight_rep_ij = 0.75;
  th.s1 = 1.5, th.ps1 = -0.25, th.s2 = 2.0, th.ps2 = 0.125;
  for (const auto& c : cases) {
    RestartRun run;
    run.work1 = c.work1;
    run.work2 = c.work2;
    run.c_rep_exc = c.rep;
    ASSERT_EQ(io::open(20, base + ".sec", io::Status::replace), 0);
    cooext(20, '#', run, th, st);
    io::close(20);
    // Joining the lines and comparing the full text makes an extra or misplaced line fail as well
    // as a missing one.
    std::string want;
    for (const auto& l : c.lines) want += l + "\n";
    EXPECT_EQ(read_file(base + ".sec"), want) << static_cast<int>(c.work1) << " " << static_cast<int>(c.work2);
  }
}

// Three blocks (steps 100, 200, 300): the last complete block is that of step 200;
// coordinates come back to the 1e-6 Å of the text field (f16.6 rounds to half of it),
// momenta to 1e-12 (f20.12), dipoles to 1e-5 (f10.5), the chain to 1e-10 (f21.10).
TEST_F(RestartFile, TextRestartRestoresTheBlockBeforeTheLast) {
  const RestartRun run = text_nvt();
  write_run(run, {100, 200, 300});
  int32_t nresti = 0;
  const RestartResult res = restart(run, nresti);
  EXPECT_EQ(nresti, 200);
  EXPECT_EQ(res.miter, 200);
  EXPECT_TRUE(res.crtyp);
  EXPECT_FALSE(res.binary);
  const Array<double> want = shifted(200);
  for (int32_t c = 1; c <= 3 * st.ntot_part; ++c) {
    EXPECT_NEAR(xr(c), want(c), 1e-6) << c;
    EXPECT_NEAR(ptr(c), pt(c), 1e-12) << c;
  }
  for (int32_t c = 1; c <= 6; ++c) EXPECT_NEAR(pmr(c), pm(c), 1e-5) << c;
  EXPECT_EQ(thr.nhoover, 3);
  for (int32_t j = 1; j <= 3; ++j) {
    EXPECT_NEAR(thr.xt(j), th.xt(j), 1e-10);
    EXPECT_NEAR(thr.vt(j), th.vt(j), 1e-10);
    EXPECT_NEAR(thr.gt(j), th.gt(j), 1e-10);
    EXPECT_NEAR(thr.qt(j), th.qt(j), 1e-10);
  }
  EXPECT_TRUE(res.cnew_vol);
  // The volume is rebuilt from the three box edges, here 9567.5.
  EXPECT_DOUBLE_EQ(st.vbox, 20.0 * 21.5 * 22.25);
  // The continued run replaces the block of step 300.
  report_copy(20, 250);
  // Closed before the file is read through another stream, so that the replaced tail is on disk.
  io::close(20);
  const std::string text = read_file(base + ".xvg");
  EXPECT_NE(text.find("Iteration :        250"), std::string::npos);
  EXPECT_EQ(text.find("Iteration :        300"), std::string::npos);
  EXPECT_NE(text.find("Iteration :        200"), std::string::npos);
  // The parameter file was copied in 120-column lines before the start marker.
  EXPECT_NE(text.find("Type de calcul : dyT NVT" + std::string(96, ' ') + "\n" + std::string(120, 'x') + "\nshort"),
            std::string::npos);
  EXPECT_NE(text.find("\n\n Debut des coordonnees sauvegardees \n\n"), std::string::npos);
}

TEST_F(RestartFile, ForwardSearchFindsItsStepOrStops) {
  const RestartRun run = text_nvt();
  write_run(run, {100, 200, 300});
  // An explicit step may name the last block, which a search with 0 passes over in favour of the
  // one before it.
  int32_t nresti = 300;
  restart(run, nresti);
  EXPECT_EQ(nresti, 300);
  const Array<double> want = shifted(300);
  EXPECT_NEAR(xr(1), want(1), 1e-6);
  // The first restart left unit 20 open; the reset frees it for the next one, and the listing is
  // attached again to catch the message.
  io::reset_units();
  io::set_listing(&listing);
  nresti = 400;
  EXPECT_THROW(restart(run, nresti), run_stopped);
  EXPECT_NE(listing.str().find(" Error in scan_fowards : iteration          400 not found, must stop."),
            std::string::npos);
}

TEST_F(RestartFile, FewerThanTwoBlocksEndAtTheStartOfTheFile) {
  const RestartRun run = text_nvt();
  write_run(run, {100});
  int32_t nresti = 0;
  restart(run, nresti);  // the single block
  EXPECT_EQ(nresti, 100);
  EXPECT_NEAR(xr(1), shifted(100)(1), 1e-6);
  io::reset_units();
  io::set_listing(&listing);
  // An empty file differs from one with a single block: there is nothing to fall back on, so the
  // restart must stop.
  std::ofstream(base + ".xvg", std::ios::trunc).close();  // the driver created it empty
  nresti = 0;
  EXPECT_THROW(restart(run, nresti), run_stopped);
  EXPECT_NE(listing.str().find(" Erreur lastdyn : fin de fichier xvg atteinte        0"), std::string::npos);
}

TEST_F(RestartFile, CountsAreCheckedAgainstTheStructure) {
  const RestartRun run = text_nvt();
  write_run(run, {100, 200});
  // One particle fewer in the structure than in the file (its map a permutation of 1 .. 3).
  st.ntot_part = 3;
  st.neq(3) = 1;
  int32_t nresti = 100;
  EXPECT_THROW(restart(run, nresti), run_stopped);
  EXPECT_NE(listing.str().find("holds more than 3 particles"), std::string::npos);
  // One more: the block runs out of coordinate lines.
  io::reset_units();
  io::set_listing(&listing);
  test::small_structure(st, x);
  st.natpol_inv.fill(0);
  write_run(run, {100});
  std::string text = read_file(base + ".xvg");
  // Everything from the last " 1 " to the end of the file goes, which leaves the block's final
  // particle incomplete.
  text.erase(text.rfind(" 1 "));  // cut inside the last particle's lines
  std::ofstream(base + ".xvg", std::ios::trunc) << text;
  nresti = 100;
  EXPECT_THROW(restart(run, nresti), run_stopped);
}

TEST_F(RestartFile, StepCounterThatDoesNotFitIsRefused) {
  const RestartRun run = text_nvt();
  ASSERT_EQ(io::open(20, base + ".xvg", io::Status::replace), 0);
  // Both sides of the limit are tried: the largest step is still accepted, one more is refused by
  // either part of the block.
  EXPECT_NO_THROW(wxvg(20, 21, 4, x, pt, pm, "", st, max_restart_step, 0.0, run, th));
  EXPECT_THROW(wxvg(20, 21, 4, x, pt, pm, "", st, max_restart_step + 1, 0.0, run, th), run_stopped);
  EXPECT_THROW(wxvg(20, 21, 3, x, pt, pm, "", st, max_restart_step + 1, 0.0, run, th), run_stopped);
}

// Copies the bytes because the offset need not be aligned for an integer. The value is taken in
// the machine's own byte order, and the caller must leave four bytes after the offset.
int32_t i32(const std::string& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Records framed by their lengths: F1 (8), F2 (104), then per block B1 (8), B2 (20)
// and B3 (8 + 49 N).
TEST_F(RestartFile, BinaryLayoutIsByteExact) {
  RestartRun run = text_nvt();
  run.noutput = 8;
  write_run(run, {100});
  const std::string b = read_file(base + ".xvg.bin");
  const int32_t n = st.ntot_part;
  // A particle takes 49 bytes: 1 for the element, 3 x 4 for the position, 3 x 8 for the momentum
  // and 3 x 4 for the dipole. With four particles the last record holds 204 bytes, and the file
  // 344 + 5 x 8 = 384.
  const size_t sizes[] = {8, 104, 8, 20, size_t(8 + 49 * n)};
  size_t at = 0;
  for (size_t s : sizes) {
    ASSERT_EQ(size_t(i32(b, at)), s) << at;
    ASSERT_EQ(size_t(i32(b, at + 4 + s)), s) << at;
    at += s + 8;
  }
  EXPECT_EQ(at, b.size());
  // First particle of B3: file particle 1 = internal 2, the oxygen with site 1.
  const size_t item = (8 + 8) + (104 + 8) + (8 + 8) + (20 + 8) + 4 + 8;
  EXPECT_EQ(int(int8_t(b[item])), 8);
  float X;
  std::memcpy(&X, b.data() + item + 1, 4);
  const Array<double> xs = shifted(100);
  // Component 4 is the x of internal particle 2. The file holds laboratory positions, so the
  // expected value goes through the same transformation and is rounded to single precision before
  // the exact comparison.
  EXPECT_EQ(X, float(lab_position(st, &xs(4))[0]));
  double p;
  std::memcpy(&p, b.data() + item + 13, 8);
  EXPECT_EQ(p, pt(4));
  float d;
  std::memcpy(&d, b.data() + item + 37, 4);
  EXPECT_EQ(d, float(pm(1)));
  // The text file: no parameter copy, no inertia block; the notice and two empty lines.
  const std::string text = read_file(base + ".xvg");
  EXPECT_EQ(text.find("Debut des coordonnees"), std::string::npos);
  EXPECT_EQ(text.find("Inertia framework"), std::string::npos);
  EXPECT_NE(text.find("# Coordinates stored in binary xvg file.\n# -- End of coordinates. Iteration :       100\n#" +
                      std::string(80, '-') + "\n\n\n"),
            std::string::npos);
}

// NHP run in binary mode: the box, barostat and both chains come from the text
// sections, the inertia frame, coordinates (32-bit, 1e-5 Å at these magnitudes),
// momenta (exact) and dipoles (32-bit) from the binary block, with epot.
TEST_F(RestartFile, BinaryRestartRestoresEverything) {
  RestartRun run;
  run.noutput = 8;
  run.work = WorkType::dyT;
  run.work1 = WorkType::NHP;
  write_run(run, {100, 200, 300});
  const StructureState written = st;
  // Box and inertia frame are spoiled on purpose: the checks below can then pass only if the
  // restart has read them back.
  st.dlx = st.dly = st.dlz = 1.0;
  st.xg1 = st.xg2 = st.xg3 = 0.0;
  int32_t nresti = 0;
  const RestartResult res = restart(run, nresti);
  EXPECT_TRUE(res.binary);
  EXPECT_TRUE(res.crtyp);
  EXPECT_TRUE(res.cnew_vol);
  EXPECT_EQ(nresti, 200);
  EXPECT_EQ(epot, -300.0);
  EXPECT_EQ(st.dlx, 20.0);
  EXPECT_EQ(st.dlz, 22.25);
  EXPECT_EQ(thr.dlxmoy, 19.5);
  // The barostat position is a third of the logarithm of the volume, about 3.055 for 9567.5.
  EXPECT_DOUBLE_EQ(thr.xv, std::log(20.0 * 21.5 * 22.25) / 3.0);
  EXPECT_NEAR(thr.vv, th.vv, 1e-10);
  EXPECT_NEAR(thr.qv, th.qv, 1e-10);
  for (int32_t j = 1; j <= 3; ++j) {
    EXPECT_NEAR(thr.xtp(j), th.xtp(j), 1e-10);
    EXPECT_NEAR(thr.qtp(j), th.qtp(j), 1e-10);
  }
  EXPECT_EQ(st.xg1, written.xg1);
  EXPECT_EQ(st.uy, written.uy);
  const Array<double> want = shifted(200);
  for (int32_t c = 1; c <= 3 * st.ntot_part; ++c) {
    EXPECT_NEAR(xr(c), want(c), 1e-5) << c;
    EXPECT_EQ(ptr(c), pt(c)) << c;
  }
  // Rounding to single precision happens once, on writing, and widening it again is exact, so
  // equality can be asked for.
  for (int32_t c = 1; c <= 6; ++c) EXPECT_EQ(pmr(c), double(float(pm(c)))) << c;
}

TEST_F(RestartFile, BinaryRestartRefusesWhatIsMissing) {
  RestartRun run = text_nvt();
  run.noutput = 8;
  write_run(run, {100, 200});
  struct Case {
    const char* what;
    int32_t miter;
    int32_t particles;
    bool open;
    const char* message;
  };
  const Case cases[] = {
      {"file not open", 100, 4, false, "binary restart file (.xvg.bin) is not open"},
      {"block between two", 150, 4, true, "iteration 150 not found in the binary restart file"},
      {"block after the last", 300, 4, true, "iteration 300 not found in the binary restart file"},
      {"other particle count", 100, 3, true, "holds 4 particles, the structure 3"},
  };
  for (const auto& c : cases) {
    // Closes unit 21 from the previous case; without it the next open would meet a unit in use.
    io::reset_units();
    io::set_listing(&listing);
    listing.str("");
    if (c.open) {
      ASSERT_EQ(io::open(21, base + ".xvg.bin", io::Status::old, io::Form::unformatted), 0);
    }
    st.ntot_part = c.particles;
    Array<double> a(12), b(12), d(6);
    // Called directly rather than through lastdyn, so that a step the text file does not hold can
    // be requested.
    EXPECT_THROW(lastdynbin(6, 21, c.miter, a, b, d, epot, st), run_stopped) << c.what;
    EXPECT_NE(listing.str().find(c.message), std::string::npos) << c.what << listing.str();
  }
}

}  // namespace
}  // namespace quendar

namespace quendar {
namespace {

TEST_F(RestartFile, PdbTrajectoryContinuesAfterTheRestoredModel) {
  const RestartRun run = text_nvt();
  write_run(run, {100, 200, 300});
  st.corig = "pdb";
  ASSERT_EQ(io::open(22, base + "_dyn.pdb", io::Status::replace), 0);
  for (int32_t s : {100, 200, 300}) wpdb(false, 22, base, x, s, st, st.nato);
  io::close(22);
  ASSERT_EQ(io::open(22, base + "_dyn.pdb", io::Status::unknown), 0);
  int32_t nresti = 0;
  ASSERT_EQ(io::open(20, base + ".xvg", io::Status::unknown), 0);
  // These local arrays hide the fixture members of the same names; the text run is restored into
  // them.
  Array<double> xr(12), ptr(12), pmr(6);
  lastdyn(6, 20, 0, nresti, xr, ptr, pmr, epot, st, run, thr, nullptr, 22, st.nato);
  wpdb(false, 22, base, x, 250, st, st.nato);
  io::close(22);
  const std::string text = read_file(base + "_dyn.pdb");
  EXPECT_NE(text.find("MODEL      200\n"), std::string::npos);
  EXPECT_NE(text.find("ENDMDL\nCRYST1"), std::string::npos);
  EXPECT_NE(text.find("MODEL      250\n"), std::string::npos);
  EXPECT_EQ(text.find("MODEL      300\n"), std::string::npos);
  // The new model must also end the file: leftovers of the longer old trajectory after it would
  // show here.
  EXPECT_EQ(text.substr(text.size() - 7), "ENDMDL\n");
  // No model of the step: the models of earlier steps are kept (a rewound trajectory
  // lost them), the restart's model after them, the one of a later step written over.
  io::reset_units();
  io::set_listing(&listing);
  ASSERT_EQ(io::open(22, base + "_dyn.pdb", io::Status::replace), 0);
  for (int32_t s : {100, 300}) wpdb(false, 22, base, x, s, st, st.nato);
  io::close(22);
  ASSERT_EQ(io::open(22, base + "_dyn.pdb", io::Status::unknown), 0);
  ASSERT_EQ(io::open(20, base + ".xvg", io::Status::unknown), 0);
  nresti = 0;
  lastdyn(6, 20, 0, nresti, xr, ptr, pmr, epot, st, run, thr, nullptr, 22, st.nato);
  wpdb(false, 22, base, x, 250, st, st.nato);
  io::close(22);
  const std::string again = read_file(base + "_dyn.pdb");
  // The inner cut ends the text 15 characters after the first "MODEL", the length of this line,
  // and the outer one drops what precedes it; the first model must thus be that of step 100.
  EXPECT_EQ(again.substr(0, again.find("MODEL") + 15).substr(again.find("MODEL")), "MODEL      100\n");
  EXPECT_NE(again.find("ENDMDL\nCRYST1"), std::string::npos) << again;
  EXPECT_GT(again.find("MODEL      250\n"), again.find("MODEL      100\n"));
  // Needed beside the comparison above, which would also hold if model 250 were missing, because
  // npos is the largest position.
  EXPECT_NE(again.find("MODEL      250\n"), std::string::npos) << again;
  EXPECT_EQ(again.find("MODEL      300"), std::string::npos) << again;
  EXPECT_EQ(again.substr(again.size() - 7), "ENDMDL\n");
}

}  // namespace
}  // namespace quendar
