// The files a dynamics run writes, through the executable: a restart continues the
// trajectory after the frames up to its restart block, no output follows a link at
// its name, the listing can be read while the run goes; and the dynamics options
// outside their ranges are refused before the first step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dynamics/md_fixture.hpp"

namespace quendar::test {
namespace {

// The frames of a multi-frame XYZ text: count line, title line, count atom lines.
std::vector<std::string> xyz_frames(const std::string& text) {
  std::vector<std::string> frames;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const int n = std::atoi(line.c_str());
    std::string frame = line + "\n";
    for (int k = 0; k <= n && std::getline(in, line); ++k) frame += line + "\n";
    frames.push_back(frame);
  }
  return frames;
}

// The positions of a frame, three per atom line.
std::vector<double> frame_positions(const std::string& frame) {
  std::istringstream in(frame);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  std::vector<double> x;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string name;
    double a, b, c;
    if (w >> name >> a >> b >> c) x.insert(x.end(), {a, b, c});
  }
  return x;
}

void write_file_text(const fs::path& f, const std::string& text) { std::ofstream(f, std::ios::binary) << text; }

// A dynamics of the hexamer writing a report, a restart block and an XYZ frame every
// two steps.
MdRun framed_run(int32_t steps) {
  MdRun r;
  r.noutput = 2;
  r.nout = 2;
  r.nstepd = steps;
  return r;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Four steps with a frame every two (the start frame, steps 2 and 4), then a
// restart from the block of step 2 for two more steps: the trajectory keeps the
// start frame and that of step 2 as they were and holds the restart's frame of
// step 4 after them, three frames in all (a restart that truncated it held one).
// The restart file alike keeps its head and the block of step 2.
TEST_F(MdTest, RestartContinuesTheTrajectory) {
  MdRun r = framed_run(4);
  std::string out;
  ASSERT_EQ(run_exe(r, out), 0) << out << listing;
  const fs::path cro = tmp / "w" / "hexamer.cro", xvg = tmp / "w" / "hexamer.xvg";
  const std::vector<std::string> first = xyz_frames(slurp(cro));
  ASSERT_EQ(first.size(), 3u) << slurp(cro);
  const std::string xvg_first = slurp(xvg);
  r.restart = true;
  r.nresti = 2;
  r.nstepd = 2;
  ASSERT_EQ(run_exe(r, out), 0) << out << listing;
  EXPECT_NE(listing.find("Restart d une dynamique a l iteration :           2"), std::string::npos) << listing;
  const std::vector<std::string> after = xyz_frames(slurp(cro));
  ASSERT_EQ(after.size(), 3u) << slurp(cro);
  EXPECT_EQ(after[0], first[0]);
  EXPECT_EQ(after[1], first[1]);
  // The continued step 4 lies where the whole run put it: the restart positions
  // carry the storage rounding (5e-7 Å), which two steps grow little; 1e-4 Å is
  // far above that and far below what an atom moves in two steps of 0.5 fs (about
  // 5e-3 Å at 300 K), so that a frame of another step fails. The names and the
  // count are those of the structure.
  const std::vector<double> whole = frame_positions(first[2]), continued = frame_positions(after[2]);
  ASSERT_EQ(whole.size(), 54u);
  ASSERT_EQ(continued.size(), whole.size());
  for (size_t k = 0; k < whole.size(); ++k) EXPECT_NEAR(continued[k], whole[k], 1e-4) << k;
  EXPECT_NE(frame_positions(first[1]), whole);
  EXPECT_EQ(after[2].substr(0, after[2].find('\n')), first[2].substr(0, first[2].find('\n')));
  const std::string xvg_after = slurp(xvg);
  const size_t head = xvg_first.find("Iteration :");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(xvg_after.substr(0, head), xvg_first.substr(0, head));
  EXPECT_EQ(count_of(xvg_after, "Iteration :"), count_of(xvg_first, "Iteration :"));
  // A trajectory cut inside the frame of step 2 (a run stopped while writing it)
  // keeps its whole frames and gets the restart's frame after them, the cut frame
  // written over.
  std::ofstream(cro, std::ios::binary) << first[0] + first[1].substr(0, first[1].size() / 2);
  ASSERT_EQ(run_exe(r, out), 0) << out << listing;
  const std::vector<std::string> mended = xyz_frames(slurp(cro));
  ASSERT_EQ(mended.size(), 2u) << slurp(cro);
  EXPECT_EQ(mended[0], first[0]);
  EXPECT_EQ(mended[1], after[2]);
  // Cut inside the last line of the frame of step 2 (no line end after it): that
  // line would take the restart's count, so the frame is written over as well.
  const std::string cut_line = first[0] + first[1].substr(0, first[1].size() - 10);
  std::ofstream(cro, std::ios::binary) << cut_line;
  ASSERT_EQ(run_exe(r, out), 0) << out << listing;
  const std::vector<std::string> mended2 = xyz_frames(slurp(cro));
  ASSERT_EQ(mended2.size(), 2u) << slurp(cro);
  EXPECT_EQ(mended2[0], first[0]);
  EXPECT_EQ(mended2[1], after[2]);
}

// The same continuation for a structure that came from a PDB file: its trajectory
// is a multi-model PDB file, whose models up to the restart step are kept as they
// were, the restart's model after them.
TEST_F(MdTest, RestartContinuesThePdbTrajectory) {
  const fs::path sle = tmp / "w" / "hexamer.sle";
  std::string text = slurp(sle);
  text.replace(text.find("\nxyz  -"), 7, "\npdb  -");
  std::ofstream(sle) << text;
  MdRun r = framed_run(4);
  std::string out;
  ASSERT_EQ(run_exe(r, out), 0) << out << listing;
  const fs::path pdb = tmp / "w" / "hexamer_dyn.pdb";
  const std::string first = slurp(pdb);
  ASSERT_EQ(count_of(first, "MODEL"), 3u) << first;
  r.restart = true;
  r.nresti = 2;
  r.nstepd = 2;
  ASSERT_EQ(run_exe(r, out), 0) << out << listing;
  const std::string after = slurp(pdb);
  EXPECT_EQ(count_of(after, "MODEL"), 3u) << after;
  const size_t third = first.find("MODEL        4");
  ASSERT_NE(third, std::string::npos) << first;
  EXPECT_EQ(after.substr(0, third), first.substr(0, third));
  EXPECT_NE(after.find("MODEL        4", third), std::string::npos) << after;
  // A trajectory holding fewer models than the restart step (the start model alone,
  // the model of step 2 lost, and a model cut short after it) is continued after
  // its last complete model: the start model stays, the restart's after it.
  const size_t second = first.find("MODEL        2");
  ASSERT_NE(second, std::string::npos) << first;
  std::ofstream(pdb, std::ios::binary) << first.substr(0, second) + first.substr(third, 200);
  ASSERT_EQ(run_exe(r, out), 0) << out << listing;
  const std::string kept = slurp(pdb);
  EXPECT_EQ(count_of(kept, "MODEL"), 2u) << kept;
  EXPECT_EQ(kept.substr(0, second), first.substr(0, second));
  EXPECT_EQ(kept.find("MODEL        4"), second) << kept;
  EXPECT_EQ(count_of(kept, "ENDMDL"), 2u) << kept;
}

// A symbolic link in place of any file the run creates is replaced by the file; the
// file it points to, outside the work directory, the structure's own coordinates
// or a device, is left as it was, and so is a path under a regular file that the
// link names.
TEST_F(MdTest, OutputLinksAreReplacedNeverFollowed) {
  write_file_text(tmp / "precious.txt", "keep me\n");
  const std::string xyz_before = slurp(tmp / "w" / "hexamer.xyz");
  const struct {
    const char* ext;
    std::string target;
  } links[] = {
      {".xvg", (tmp / "precious.txt").string()},
      {".cro", "hexamer.xyz"},
      {".xpt", "../donnee/hexamer.cro"},
      {".xvg.bin", "/dev/full"},
      {".eva", (tmp / "precious.txt").string()},
      {".mol", "hexamer.sle"},
      {".out", (tmp / "precious.txt").string()},
  };
  const std::string sle_before = slurp(tmp / "w" / "hexamer.sle");
  for (const auto& l : links) fs::create_symlink(l.target, tmp / "w" / (std::string("hexamer") + l.ext));
  MdRun r = framed_run(2);
  std::string out;
  ASSERT_EQ(run_exe(r, out), 0) << out << listing;
  EXPECT_EQ(slurp(tmp / "precious.txt"), "keep me\n");
  EXPECT_EQ(slurp(tmp / "w" / "hexamer.xyz"), xyz_before);
  EXPECT_EQ(slurp(tmp / "w" / "hexamer.sle"), sle_before);
  for (const auto& l : links) {
    const fs::path p = tmp / "w" / (std::string("hexamer") + l.ext);
    EXPECT_FALSE(fs::is_symlink(p)) << p;
  }
  EXPECT_EQ(xyz_frames(slurp(tmp / "w" / "hexamer.cro")).size(), 2u);
  EXPECT_NE(listing.find("Process ended at"), std::string::npos) << listing;
  // The listing is the named file itself: no temporary file is left beside it.
  for (const auto& e : fs::directory_iterator(tmp / "w"))
    EXPECT_EQ(e.path().filename().string().find(".out."), std::string::npos) << e.path();
  // The conversions alike: a link in place of the PDB or the XYZ-like structure a
  // conversion writes is replaced, the structure's own files kept.
  for (const char* work : {"pdb", "mol"}) {
    SCOPED_TRACE(work);
    const fs::path made = tmp / "w" / (std::string("hexamer.") + work);
    fs::remove(made);
    fs::create_symlink("hexamer.xyz", made);
    MdRun c;
    c.work = work;
    c.noutput = 2;  // the structure files are written with a trajectory mode
    ASSERT_EQ(run_exe(c, out), 0) << out << listing;
    EXPECT_FALSE(fs::is_symlink(made));
    EXPECT_GT(fs::file_size(made), 0u);
    EXPECT_EQ(slurp(tmp / "w" / "hexamer.xyz"), xyz_before);
  }
}

// A restart continues its restart file in place: a link standing there is refused
// before anything is written, and the file it points to is left as it was.
TEST_F(MdTest, RestartFromALinkedRestartFileIsRefused) {
  MdRun r = framed_run(2);
  std::string out;
  ASSERT_EQ(run_exe(r, out), 0) << out << listing;
  const fs::path xvg = tmp / "w" / "hexamer.xvg", kept = tmp / "kept.xvg";
  fs::rename(xvg, kept);
  fs::create_symlink(kept, xvg);
  const std::string before = slurp(kept);
  r.restart = true;
  EXPECT_EQ(run_exe(r, out), 1) << out << listing;
  EXPECT_NE(listing.find("is a symbolic link; a restart continues a regular file, must stop"), std::string::npos)
      << listing;
  EXPECT_EQ(slurp(kept), before);
  EXPECT_TRUE(fs::is_symlink(xvg));
}

// A report every step runs the whole production asked for (it ended after ten
// steps with status 0 before) and ends with the energy of the final structure.
TEST_F(MdTest, ReportEveryStepRunsTheWholeProduction) {
  MdRun r;
  r.nout = 1;
  r.nstepd = 14;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(p.nitdyn, 14);
  EXPECT_GE(count_of(listing, "Iteration :"), 14u) << listing;
  EXPECT_NE(listing.find("Process ended at"), std::string::npos) << listing;
}

// Values the run cannot honour are refused before the first step with a framed
// message naming the option and the range (status 1); the bounds are accepted.
TEST_F(MdTest, DynamicsOptionsOutsideTheirRangesAreRefused) {
  const struct {
    const char* name;
    void (*set)(MdRun&);
    const char* message;  // "" : the run goes
  } cases[] = {
      {"negative inner step", [](MdRun& r) { r.dt_inner = -0.5, r.dt_main = -0.5; }, "Pas interne (fs)"},
      {"negative main step", [](MdRun& r) { r.dt_main = -0.5; }, "inner steps per main step"},
      {"main step below half the inner step", [](MdRun& r) { r.dt_main = 0.2; }, "Main MD time step set to zero"},
      {"inner step 1e-8 fs against 1 fs", [](MdRun& r) { r.dt_inner = 1e-8, r.dt_main = 1.0; },
       "inner steps per main step"},
      {"1000 inner steps", [](MdRun& r) { r.dt_inner = 0.001, r.dt_main = 1.0, r.nstepd = 1; }, ""},
      {"negative Langevin friction", [](MdRun& r) { r.langevin = -0.01; }, "Langevin coupling constant"},
      {"Langevin ensemble without friction", [](MdRun& r) { r.work = "dyT", r.ensemble = "lan"; },
       "Constante de couplage Langevin"},
      {"negative temperature", [](MdRun& r) { r.temperature = -10.0; }, "Temperature"},
      {"temperature beyond 100000 K", [](MdRun& r) { r.temperature = 2.0e5; }, "Temperature"},
      {"negative dipole temperature",
       [](MdRun& r) { r.water = "tippp", r.extended = true, r.dipole_temperature = -0.3; }, "Temperature dipoles (kK)"},
      {"report interval 0", [](MdRun& r) { r.nout = 0; }, "Intervalle de sortie"},
      {"negative report interval", [](MdRun& r) { r.nout = -3; }, "Intervalle de sortie"},
  };
  // A value of the parameter file is refused while it is read, before any listing
  // is opened; one that depends on the other options, in the run summary at the head
  // of the listing. Either way the framed message is on standard error, and on the
  // listing when there is one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MdRun r;
    r.nstepd = 2;
    c.set(r);
    fs::remove(tmp / "w" / "hexamer.out");
    testing::internal::CaptureStderr();
    const int status = run(r);
    const std::string err = testing::internal::GetCapturedStderr(), text = err + listing;
    if (*c.message) {
      EXPECT_EQ(status, 1) << text;
      EXPECT_NE(err.find(c.message), std::string::npos) << text;
      if (!listing.empty()) {
        EXPECT_NE(listing.find(c.message), std::string::npos) << listing;
      }
      EXPECT_EQ(text.find("Iteration :"), std::string::npos) << text;
    } else {
      EXPECT_EQ(status, 0) << text;
    }
  }
}

}  // namespace
}  // namespace quendar::test
