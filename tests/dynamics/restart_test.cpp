// Restarts of the water-hexamer dynamics through the program: 2N steps written with
// a report every N steps, then a run restarted from the block of step N for N more
// steps, must end where the 2N-step run ended; the bad restarts stop with a framed
// message and leave the files as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dynamics/dyn_output.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/md_fixture.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"

namespace quendar::test {
namespace {

// What a continued run must reproduce. After the run the program moves the
// structure into its inertia frame (centre of mass, principal axes) and solves the
// dipoles again for its final energy: positions are compared in that frame, which
// the structure itself defines, and the dipoles p1 only where a restart has just
// restored them.
struct EndState {
  int32_t nitdyn = 0;
  std::vector<double> x, pt, p1, p1v, chain;
  double epot = 0.0, ecin = 0.0;
};

EndState end_state(const Partage& p) {
  EndState s;
  s.nitdyn = p.nitdyn;
  const int64_t n = 3 * int64_t(p.ntot_part);
  s.x.assign(p.g_x.data(), p.g_x.data() + n);
  s.pt.assign(p.g_pt.data(), p.g_pt.data() + n);
  if (p.p1.allocated()) s.p1.assign(p.p1.base() + 1, p.p1.base() + 1 + n);
  if (p.cmcp) s.p1v.assign(p.p1v.data(), p.p1v.data() + n);
  for (int32_t j = 1; j <= max_links; ++j)
    for (double v : {p.xt(j), p.vt(j), p.gt(j), p.qt(j)}) s.chain.push_back(v);
  s.epot = p.epot;
  s.ecin = p.ecin;
  return s;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double d = 0.0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Rotation-invariant picture of the positions: all particle-pair distances.
std::vector<double> distances(const std::vector<double>& x) {
  std::vector<double> d;
  const size_t n = x.size() / 3;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      d.push_back(std::hypot(x[3 * i] - x[3 * j], x[3 * i + 1] - x[3 * j + 1], x[3 * i + 2] - x[3 * j + 2]));
  return d;
}

struct Case {
  const char* name;
  const char* work;
  const char* ensemble;
  int32_t noutput;  // 2 text restart, 8 binary
  int32_t nresti;   // N: forward search; 0: the block before the last
  bool extended = false;  // polarizable water, extended-Lagrangian dipoles
};

// N steps + restart + N steps against 2N steps (N = 2 steps of 0.5 fs), for NVE and
// the three-link NVT chain, text and binary restart files, both block searches, and
// polarizable water with extended-Lagrangian dipoles (their momenta are stored at
// 17 digits; their values in f10.5 or 32 bits move the atoms far less than the
// stored positions do).
TEST_F(MdTest, RestartContinuesTheRun) {
  const Case cases[] = {
      {"NVE text", "dyE", "   ", 2, 2},
      {"NVT text", "dyT", "NVT", 2, 0},
      {"NVE binary", "dyE", "   ", 8, 0},
      {"NVT binary", "dyT", "NVT", 8, 2},
      {"NVE text, extended dipoles", "dyE", "   ", 2, 2, true},
      {"NVE binary, extended dipoles", "dyE", "   ", 8, 2, true},
      {"NVT text, extended dipoles", "dyT", "NVT", 2, 0, true},
  };
  const int32_t n = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* ext : {".xvg", ".xvg.bin", ".cro"}) fs::remove(tmp / "w" / (std::string("hexamer") + ext));
    MdRun r;
    r.work = c.work;
    r.ensemble = c.ensemble;
    r.noutput = c.noutput;
    if (c.extended) r.water = "tippp", r.extended = true;
    r.coupling = "10 none";
    r.nout = n;
    r.nstepd = 2 * n;
    ASSERT_EQ(run(r), 0) << listing;
    const EndState whole = end_state(p);
    ASSERT_EQ(whole.nitdyn, 2 * n);
    r.restart = true;
    r.nresti = c.nresti;
    r.nstepd = n;
    ASSERT_EQ(run(r), 0) << listing;
    EXPECT_NE(listing.find("Restart d une dynamique a l iteration :           2"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Thermalization"), std::string::npos);
    const EndState cont = end_state(p);
    EXPECT_EQ(cont.nitdyn, 2 * n);
    // The restored positions carry the storage rounding, 5e-7 Å per coordinate (text
    // f16.6; binary 32-bit, below that for coordinates under 8 Å). Over t = 1 fs it
    // grows at most by the force of the O-H bond (k ~ 1100 kcal/mol/Å² acting on two
    // errors) on a hydrogen: 0.5 (2 k 5e-7 4.186e-4 / 1.008) t² = 2.3e-7 Å, so
    // 7.3e-7 Å per coordinate and 2 sqrt(3) 7.3e-7 = 2.5e-6 Å on a distance.
    EXPECT_LT(max_diff(distances(cont.x), distances(whole.x)), 2.5e-6);
    // Momenta: that force times t, 2 k 5e-7 4.186e-4 t = 4.6e-7 amu Å/fs.
    EXPECT_LT(max_diff(cont.pt, whole.pt), 1e-6);
    // The chain force is (2 K - N_f kT) / Q1: the momentum errors, aligned, change
    // 2 K by at most 2e-3 kcal/mol against Q1 ~ 18 kcal/mol fs², 1e-4 / fs² over 1 fs.
    EXPECT_LT(max_diff(cont.chain, whole.chain), 1e-4);
    // Energies: 54 coordinates of 7.3e-7 Å against forces below 50 kcal/mol/Å.
    EXPECT_NEAR(cont.epot, whole.epot, 2e-3);
    EXPECT_NEAR(cont.ecin, whole.ecin, 2e-3);
    std::printf("%s: distances %.3g momenta %.3g chain %.3g epot %.3g ecin %.3g\n", c.name,
                max_diff(distances(cont.x), distances(whole.x)), max_diff(cont.pt, whole.pt),
                max_diff(cont.chain, whole.chain), std::abs(cont.epot - whole.epot), std::abs(cont.ecin - whole.ecin));
  }
}

// What a restart restores is what the run held at the step of its block, to the
// precision of the stored fields: text positions to 5e-7 Å (f16.6), momenta to
// 5e-13 (f20.12), chain values to 5e-11 (f21.10), dipoles to 5e-6 e Å (f10.5) and
// their momenta bit for bit (17 digits); binary momenta and dipole momenta bit for
// bit, positions and dipoles to their 32-bit rounding.
TEST_F(MdTest, RestartRestoresTheStoredState) {
  std::vector<double> dipoles[2];
  for (int32_t noutput : {2, 8}) {
    SCOPED_TRACE(noutput);
    MdRun r;
    r.work = "dyT";
    r.ensemble = "NVT";
    r.water = "tippp";
    r.extended = true;
    r.noutput = noutput;
    r.coupling = "10 none";
    r.nout = 5;
    r.nstepd = 5;
    ASSERT_EQ(run(r), 0) << listing;
    const EndState at5 = end_state(p);
    // Reopen the files of that run and restore its only block into the same record.
    p.crest = true;
    p.nresti = 5;
    const int64_t n = 3 * int64_t(p.ntot_part);
    for (int64_t i = 1; i <= n; ++i) p.g_pt(i) = p.p1v(i) = p.p1(i) = 0.0;
    for (int32_t j = 1; j <= max_links; ++j) p.xt(j) = p.vt(j) = p.gt(j) = p.qt(j) = 0.0;
    io::reset_units();
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp);
    const Themes t(p);
    open_dyn_files(t.fopt, t.dyopt, t.st, t.run, t.dyn, t.ds);
    Integrator in(p, run_plan(t.fopt, t.eopt));
    EXPECT_TRUE(
        restart_dyn(t.fopt, t.eopt, t.dopt, t.dyopt, t.repopt, t.aopt, t.st, t.pol, t.dyn, t.ds, in, p.g_x).crtyp);
    close_dyn_files(t.dyn, t.ds);
    fs::current_path(cwd);
    const EndState back = end_state(p);
    EXPECT_EQ(back.nitdyn, 5);
    // Positions, on the pair distances (the principal axes of the near-symmetric
    // hexamer are ill-conditioned): the field rounding of the laboratory positions,
    // 5e-7 Å per coordinate in text, 2^-24 relative in binary for coordinates below
    // 8 Å, on both ends of a distance: 2 sqrt(3) times that.
    const double x_tol = 2.0 * std::sqrt(3.0) * (noutput == 2 ? 5e-7 : 8.0 * 0x1p-24) + 1e-12;
    EXPECT_LT(max_diff(distances(back.x), distances(at5.x)), x_tol);
    EXPECT_GT(max_diff(back.x, at5.x), 0.0);
    if (noutput == 2) {
      EXPECT_LT(max_diff(back.pt, at5.pt), 5e-13 + 1e-15);
    } else {
      EXPECT_EQ(back.pt, at5.pt);
    }
    EXPECT_EQ(back.p1v, at5.p1v);
    EXPECT_LT(max_diff(back.chain, at5.chain), 5e-11 + 1e-13);
    dipoles[noutput == 2 ? 0 : 1] = back.p1;
  }
  // Both runs followed the same trajectory (the trajectory mode does not enter the
  // dynamics): the dipoles of the text block (f10.5) and of the binary block (32-bit,
  // dipoles below 1 e Å) agree to the text rounding.
  EXPECT_LT(max_diff(dipoles[0], dipoles[1]), 5e-6 + 0x1p-24);
  EXPECT_GT(max_diff(dipoles[0], std::vector<double>(dipoles[0].size(), 0.0)), 1e-3);
}

// A restart that cannot be made: framed message, status 1, the files untouched.
TEST_F(MdTest, BadRestartsStopAndKeepTheFiles) {
  MdRun r;
  r.noutput = 2;
  r.nout = 5;
  r.nstepd = 10;
  ASSERT_EQ(run(r), 0) << listing;
  const fs::path xvg = tmp / "w" / "hexamer.xvg", cro = tmp / "w" / "hexamer.cro";
  const std::string text = slurp(xvg), frames = slurp(cro);
  ASSERT_NE(text.find("Iteration :          5"), std::string::npos);
  r.restart = true;
  r.nstepd = 5;

  struct Bad {
    const char* name;
    std::string file;  // restart file content ("" keeps the run's own)
    bool remove;
    int32_t nresti;
    const char* message;
  };
  // The block of step 5 cut after its first coordinate lines, and a file with the
  // particle lines of the block doubled (another, larger structure).
  const size_t cut = text.find('\n', text.find("\n 8 ", text.find("Iteration :          5")) + 200);
  std::string larger = text;
  {
    const size_t first = larger.find("\n 8 ", larger.find("Iteration :          5"));
    const size_t end = larger.find("\n#", first + 1);
    larger.insert(end, larger.substr(first, end - first));
  }
  const Bad bad[] = {
      {"missing", "", true, 5, "does not exist"},
      {"truncated", text.substr(0, cut), false, 5, "Erreur lastdyn : fin de fichier xvg atteinte"},
      {"other structure", larger, false, 5, "Erreur lastdyn : the restart block holds more than"},
      {"absent step", "", false, 7, "Error in scan_fowards : iteration"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    std::ofstream(xvg, std::ios::binary) << text;
    std::ofstream(cro, std::ios::binary) << frames;
    if (b.remove) fs::remove(xvg);
    if (!b.file.empty()) std::ofstream(xvg, std::ios::binary) << b.file;
    const std::string before = b.remove ? std::string() : slurp(xvg);
    r.nresti = b.nresti;
    EXPECT_EQ(run(r), 1) << listing;
    EXPECT_NE(listing.find(b.message), std::string::npos) << listing;
    EXPECT_EQ(fs::exists(xvg), !b.remove);
    if (!b.remove) {
      EXPECT_EQ(slurp(xvg), before);
    }
    EXPECT_EQ(slurp(cro), frames);
  }
}

// Trajectory files that cannot be opened stop the run before its first step; one
// that cannot be stored stops it with status 1 and the framed message naming it, on
// standard error (nothing of the listing before it) and at the end of the listing.
// None of these can be bypassed by the root user: a directory is not a file, and the
// full device refuses every byte. (A link at the name is replaced, never followed:
// see run_files_test.)
TEST_F(MdTest, UnwritableTrajectoryStops) {
  struct Case {
    const char* name;
    const char* target;  // the device at the trajectory's name ("" : a directory there)
    bool opens;          // the open succeeds and the writes fail
    const char* message;
  };
  const Case cases[] = {
      {"directory at the name", "", false, "cannot be opened, must stop"},
      {"full device", "/dev/full", true,
       "\n\n Error : writing file w/hexamer.cro failed (No space left on device), must stop\n\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path cro = tmp / "w" / "hexamer.cro";
    fs::remove_all(cro);
    if (*c.target) {
      // The device itself at the name (a device node is written as it is).
      struct stat sb;
      if (::stat(c.target, &sb) != 0 || ::mknod(cro.c_str(), S_IFCHR | 0666, sb.st_rdev) != 0) {
        std::printf("no %s to copy\n", c.target);
        continue;
      }
    } else {
      fs::create_directories(cro);
    }
    MdRun r;
    r.noutput = 2;
    r.nstepd = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(r), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE((listing + err).find(c.message), std::string::npos) << listing << err;
    // A file that cannot be opened stops the run before its first step.
    if (!c.opens) {
      EXPECT_EQ(listing.find("Iteration :"), std::string::npos);
    } else {
      EXPECT_EQ(err, c.message);
      ASSERT_GE(listing.size(), err.size());
      EXPECT_EQ(listing.substr(listing.size() - err.size()), err);
    }
    fs::remove_all(cro);
  }
}

}  // namespace
}  // namespace quendar::test
