// The trajectory replay through the program, on stored runs of the water-hexamer
// dynamics: the text and the binary form of one run give the same frames, the mean
// temperature is that of the dynamics listing, the window and stride select their
// frames, the PDB models are the frames of the run, and cut or foreign files end
// with their messages.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/trajectory_replay.hpp"
#include "support/energy.hpp"
#include "analysis/xvg_frames.hpp"
#include "dynamics/md_fixture.hpp"
#include "dynamics/velocities.hpp"
#include "io/units.hpp"
#include "output/lab_frame.hpp"
#include "state/constants.hpp"
#include "support/fixed_team.hpp"

namespace quendar::test {
namespace {

std::string slurp(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Window {
  int32_t nitini = 10, nitfin = 40, ndqm = 1;
  bool pdb = true;
};

std::string replay_section(const Window& w) {
  std::string s = slurp(fs::path(QUENDAR_TEST_DATA) / "analysis" / "replay_section.txt");
  auto put = [&](const std::string& key, const std::string& v) { s.replace(s.find(key), key.size(), v); };
  put("@NITINI@", std::to_string(w.nitini));
  put("@NITFIN@", std::to_string(w.nitfin));
  put("@NDQM@", std::to_string(w.ndqm));
  put("@PDB@", w.pdb ? "Yes" : "No");
  return s + "\n";
}

// Values printed by the replay summary: the mean and spread of a labelled row.
std::vector<double> row(const std::string& listing, const std::string& label) {
  const size_t at = listing.find(label);
  if (at == std::string::npos) return {};
  std::istringstream in(listing.substr(at + label.size(), 80));
  double mean = 0.0, spread = 0.0;
  std::string pm;
  in >> mean >> pm >> spread;
  return {mean, spread};
}

// The values of the dynamics listing's instantaneous lines "Temp : ... Pres : ... Vol  : ...",
// one per report.
std::vector<std::array<double, 3>> listing_instants(const std::string& listing) {
  std::vector<std::array<double, 3>> v;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("    Temp : ", 0) != 0) continue;
    std::istringstream w(line);
    std::string label, colon;
    std::array<double, 3> r;
    w >> label >> colon >> r[0] >> label >> colon >> r[1] >> label >> colon >> r[2];
    if (w) v.push_back(r);
  }
  return v;
}

// The instantaneous temperatures of the dynamics listing, one per report.
std::vector<double> listing_temperatures(const std::string& listing) {
  std::vector<double> t;
  for (const auto& r : listing_instants(listing)) t.push_back(r[0]);
  return t;
}

// PDB models by number: the models a standard reader finds, each as atom positions.
std::map<int, std::vector<std::array<double, 3>>> pdb_models(const fs::path& file) {
  const fs::path outp = file.string() + ".txt";
  const std::string cmd = "/usr/bin/python3 " QUENDAR_SOURCE_DIR "/tests/output/read_pdb.py " + file.string() + " > " +
                          outp.string();
  std::map<int, std::vector<std::array<double, 3>>> m;
  if (std::system(cmd.c_str()) != 0) return m;
  std::istringstream in(slurp(outp));
  std::string line;
  int current = -1;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string first;
    w >> first;
    if (first == "model") {
      w >> current;
      m[current];
    } else if (current >= 0 && !first.empty() && std::isdigit(static_cast<unsigned char>(first[0]))) {
      std::string name, res;
      int resid;
      std::array<double, 3> r;
      w >> name >> res >> resid >> r[0] >> r[1] >> r[2];
      m[current].push_back(r);
    }
  }
  return m;
}

// The frames of the .cro file written by the dynamics (count line, title, element and
// position per atom).
std::vector<std::vector<std::array<double, 3>>> cro_frames(const fs::path& file) {
  std::istringstream in(slurp(file));
  std::vector<std::vector<std::array<double, 3>>> frames;
  int n;
  while (in >> n) {
    std::string title;
    std::getline(in, title);
    std::getline(in, title);
    std::vector<std::array<double, 3>> f(static_cast<size_t>(n));
    for (auto& r : f) {
      std::string el;
      in >> el >> r[0] >> r[1] >> r[2];
    }
    frames.push_back(f);
  }
  return frames;
}

class Replay : public MdTest {
 protected:
  MdRun dynamics(int32_t noutput) {
    MdRun r;
    r.work = "dyT";
    r.ensemble = "NVT";
    r.nstepd = 40;
    r.ntherm = 0;
    r.nout = 10;
    r.noutput = noutput;
    return r;
  }
  // Runs the dynamics, keeps its listing, then replays the stored run with w.
  // The replay of the stored run over window `w`; `off` -> `on` switches one line of
  // its analysis section.
  MdRun replay_run(const Window& w, int32_t noutput = 2, const std::string& off = {}, const std::string& on = {}) {
    MdRun r = dynamics(noutput);
    r.work = "tra";
    r.sections = replay_section(w);
    if (!off.empty()) r.sections.replace(r.sections.find(off), off.size(), on);
    return r;
  }
  int replay(const Window& w, int32_t noutput = 2) { return run(replay_run(w, noutput)); }
  fs::path file(const std::string& ext) const { return tmp / "w" / ("hexamer" + ext); }

  struct FrameValues {
    int32_t nni;
    double tcin, epot;
  };
  // The frames of the stored run as the replay reads them, with the temperature of
  // their momenta (the record of the last run holds the structure).
  std::vector<FrameValues> read_frames() {
    std::vector<FrameValues> v;
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp);
    {
      XvgFrames frames(6, p, p.nom3);
      Array<double> xd{Range(p.ntot_partc)}, pt{Range(p.ntot_partc)}, pm{Range(p.ntot_partc)};
      XvgHeader h;
      while (frames.next(h, xd, pt, pm)) {
        double ecin, tcin;
        tempc(p, p.ndfc, constants::kinetic, p.cmatom.data(), pt.data(), ecin, tcin);
        v.push_back({h.nni, tcin, h.epot});
      }
    }
    fs::current_path(cwd);
    return v;
  }
};

TEST_F(Replay, TextAndBinaryFormsGiveTheSameFrames) {
  std::vector<FrameValues> forms[2];
  std::string replays[2];
  std::vector<double> temps;
  for (int f = 0; f < 2; ++f) {
    const int32_t mode = f == 0 ? 2 : 8;
    SCOPED_TRACE(mode);
    ASSERT_EQ(run(dynamics(mode)), 0) << listing;
    temps = listing_temperatures(listing);
    ASSERT_EQ(temps.size(), 4u);
    EXPECT_EQ(fs::exists(file(".xvg.bin")), mode == 8);
    ASSERT_EQ(replay(Window{}, mode), 0) << listing;
    replays[f] = listing;
    forms[f] = read_frames();
    ASSERT_EQ(forms[f].size(), 4u);
    for (const char* ext : {".xvg", ".xvg.bin", ".cro"}) fs::remove(file(ext));
  }
  double mean_t = 0.0, mean_listing = 0.0;
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(forms[0][k].nni, int32_t(10 * (k + 1)));
    EXPECT_EQ(forms[1][k].nni, forms[0][k].nni);
    // Momenta stored with 12 decimals against 64-bit reals: 1e-6 K is a thousand
    // times the rounding of the text.
    EXPECT_NEAR(forms[1][k].tcin, forms[0][k].tcin, 1e-6);
    // The text holds the potential energy with two decimals.
    EXPECT_NEAR(forms[1][k].epot, forms[0][k].epot, 0.005 + 1e-9);
    mean_t += forms[0][k].tcin / 4.0;
    mean_listing += temps[k] / 4.0;
  }
  // The listing prints each temperature to 0.01 K: its mean is within 0.005 K.
  EXPECT_NEAR(mean_t, mean_listing, 0.01);
  for (const std::string& l : replays) {
    EXPECT_NE(l.find("Fin de l analyse, nombre de points analyses :        4"), std::string::npos) << l;
    const auto t = row(l, " Temp (K)  :");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NEAR(t[0], mean_listing, 0.01);
    // An isolated system: the rotational energy lines.
    EXPECT_NE(l.find("<Moment cinetique>"), std::string::npos);
    EXPECT_EQ(l.find("NaN"), std::string::npos);
    // Each form brings the frame its coordinates were written in.
    EXPECT_EQ(l.find("no inertia framework data found"), std::string::npos);
  }
  EXPECT_NEAR(row(replays[0], " Epot      :")[0], row(replays[1], " Epot      :")[0], 0.01);
  EXPECT_NEAR(row(replays[0], " Temp (K)  :")[0], row(replays[1], " Temp (K)  :")[0], 1e-9);
}

TEST_F(Replay, WindowAndStrideSelectTheirFrames) {
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  struct Case {
    Window w;
    std::vector<int> models;
    bool progress;
  };
  const Case cases[] = {
      {{10, 40, 1, true}, {10, 20, 30, 40}, true},
      {{10, 40, 3, true}, {10, 40}, true},
      {{15, 40, 2, true}, {20, 40}, true},
      {{20, 20, 1, true}, {20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w.nitini << " " << c.w.nitfin << " " << c.w.ndqm);
    ASSERT_EQ(run(replay_run(c.w)), 0) << listing;
    EXPECT_NE(listing.find("nombre de points analyses : " + std::string(8 - std::to_string(c.models.size()).size(), ' ') +
                           std::to_string(c.models.size())),
              std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("% de l analyse achevee") != std::string::npos, c.progress);
    const std::string pdb = slurp(file("_tra.pdb"));
    std::vector<int> got;
    std::istringstream in(pdb);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("MODEL", 0) == 0) got.push_back(std::stoi(line.substr(5)));
    EXPECT_EQ(got, c.models);
  }
  // A window past the last stored frame, and a stride of zero (refused with the
  // options, before the structure's listing is opened: on standard error alone).
  for (const Window& w : {Window{50, 90, 1, false}, Window{10, 40, 0, false}}) {
    testing::internal::CaptureStderr();
    const int status = run(replay_run(w));
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    if (w.ndqm == 0) {
      EXPECT_NE(out.find("stride between analysed configurations must be at least 1 (read 0)"), std::string::npos)
          << out;
    } else {
      EXPECT_NE(listing.find("Nothing read within the xvg file"), std::string::npos) << listing;
    }
  }
}

// The models of the PDB trajectory are the frames the dynamics wrote to its .cro file
// (the laboratory positions), read back by a standard PDB reader.
TEST_F(Replay, PdbModelsAreTheStoredFrames) {
  if (std::system("/usr/bin/python3 -c 'import gemmi' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-gemmi is not installed (scripts/test installs it)";
  // The text run writes the frames; the binary run of the same input follows the
  // same trajectory.
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  const auto cro = cro_frames(file(".cro"));
  ASSERT_EQ(cro.size(), 5u);  // the start structure and the four reports
  for (const int32_t mode : {2, 8}) {
    SCOPED_TRACE(mode);
    if (mode == 8) {
      ASSERT_EQ(run(dynamics(mode)), 0) << listing;
    }
    ASSERT_EQ(replay(Window{}, mode), 0) << listing;
    const auto models = pdb_models(file("_tra.pdb"));
    ASSERT_EQ(models.size(), 4u);
    for (size_t k = 1; k < cro.size(); ++k) {
      const auto& m = models.at(int(10 * k));
      ASSERT_EQ(m.size(), cro[k].size());
      for (size_t a = 0; a < m.size(); ++a)
        for (int c = 0; c < 3; ++c)
          // Both files hold three decimals (and the binary positions 32-bit reals,
          // 1e-6 Å here): 1e-3 Å is the printed rounding of the two.
          EXPECT_NEAR(m[a][size_t(c)], cro[k][a][size_t(c)], 1e-3 + 1e-9) << "model " << 10 * k << " atom " << a + 1;
    }
    for (const char* ext : {".xvg", ".xvg.bin", ".cro"}) fs::remove(file(ext));
  }
}

TEST_F(Replay, CutAndForeignFilesEndWithTheirMessages) {
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  const std::string text = slurp(file(".xvg"));
  // Cut inside the coordinate block of the last frame: the three complete frames.
  const size_t last = text.rfind("Iteration :");
  const size_t cut = text.find('\n', text.find("\n 8 ", last) + 200);
  std::ofstream(file(".xvg"), std::ios::binary) << text.substr(0, cut + 1);
  ASSERT_EQ(replay(Window{}), 0) << listing;
  EXPECT_NE(listing.find("nombre de points analyses :        3"), std::string::npos) << listing;
  // A coordinate line that does not read.
  std::string bad = text;
  const size_t first = bad.find("\n 8 ", bad.find("Iteration :"));
  bad.replace(first + 4, 10, "  x.yz    ");
  std::ofstream(file(".xvg"), std::ios::binary) << bad;
  EXPECT_EQ(replay(Window{}), 1);
  EXPECT_NE(listing.find("does not read (particle 1 of a frame of 18), must stop"), std::string::npos) << listing;
  // One particle more than the structure in the first block: another structure.
  std::string more = text;
  size_t end_block = more.find("\n 8 ", more.find("Iteration :")) + 1;
  for (int l = 0; l < 3 * 18; ++l) end_block = more.find('\n', end_block) + 1;
  more.insert(end_block, " 8         1.000000       0.000000000000    0.00000\n");
  std::ofstream(file(".xvg"), std::ios::binary) << more;
  EXPECT_EQ(replay(Window{}), 1);
  EXPECT_NE(listing.find("Erreur : atomes xvg different de xyz"), std::string::npos) << listing;
  // A momentum no dynamics writes: a speed of some 10^4 Å/fs for an oxygen.
  std::string fast = text;
  const size_t line_at = fast.find("\n 8 ", fast.find("Iteration :")) + 1;
  const size_t line_end = fast.find('\n', line_at);
  std::istringstream words(fast.substr(line_at, line_end - line_at));
  std::string el, x, mom, mu;
  words >> el >> x >> mom >> mu;
  fast.replace(line_at, line_end - line_at, " 8 " + x + " 250000.0 " + mu);
  std::ofstream(file(".xvg"), std::ios::binary) << fast;
  EXPECT_EQ(replay(Window{}), 1);
  EXPECT_NE(listing.find("holds for particle 1 a position, momentum or dipole no dynamics writes"), std::string::npos)
      << listing;
  // An inertia frame that is not a rotation (its first axis stretched by a tenth): the
  // replay would distort every frame by it.
  {
    std::string stretched = text;
    const size_t frame = stretched.find(" Inertia framework used ");
    ASSERT_NE(frame, std::string::npos);
    const size_t u = stretched.find('\n', stretched.find('\n', frame) + 1) + 1;
    std::istringstream axis(stretched.substr(u + 1, stretched.find('\n', u) - u - 1));
    double a = 0, b = 0, c = 0;
    ASSERT_TRUE(axis >> a >> b >> c);
    char row[80];
    std::snprintf(row, sizeof row, "#%16.8f %16.8f %16.8f ", 1.1 * a, 1.1 * b, 1.1 * c);
    stretched.replace(u, stretched.find('\n', u) - u, row);
    std::ofstream(file(".xvg"), std::ios::binary) << stretched;
    EXPECT_EQ(replay(Window{}), 1);
    EXPECT_NE(listing.find("is not a rotation: its axes are not orthonormal and right-handed"), std::string::npos)
        << listing;
  }
  // No frame at all.
  std::ofstream(file(".xvg"), std::ios::binary) << text.substr(0, text.find("Debut des coordonnees"));
  EXPECT_EQ(replay(Window{}), 1);
  EXPECT_NE(listing.find("Nothing read within the xvg file"), std::string::npos) << listing;
  fs::remove(file(".xvg"));
  EXPECT_EQ(replay(Window{}), 1);

  // The binary form: missing, empty, cut, and a block of another particle count.
  ASSERT_EQ(run(dynamics(8)), 0) << listing;
  const std::string bin = slurp(file(".xvg.bin"));
  fs::remove(file(".xvg.bin"));
  EXPECT_EQ(replay(Window{}, 8), 1);
  EXPECT_NE(listing.find("Bin xvg file not found, must stop"), std::string::npos) << listing;
  std::ofstream(file(".xvg.bin"), std::ios::binary) << "";
  EXPECT_EQ(replay(Window{}, 8), 1);
  EXPECT_NE(listing.find("holds no inertia frame record"), std::string::npos) << listing;
  std::ofstream(file(".xvg.bin"), std::ios::binary) << bin.substr(0, bin.size() / 2);
  EXPECT_EQ(replay(Window{}, 8), 1);
  EXPECT_NE(listing.find("cut or unreadable at iteration"), std::string::npos) << listing;
  {
    // Rewrite the records with the count of the first block raised by one.
    io::reset_units();
    std::ofstream(file(".xvg.bin"), std::ios::binary) << bin;
    ASSERT_EQ(io::open(40, file(".xvg.bin").string(), io::Status::old, io::Form::unformatted), 0);
    std::vector<std::vector<char>> recs;
    std::vector<char> rec;
    while (io::read_record(40, rec) == io::ReadResult::ok) recs.push_back(rec);
    io::close(40);
    for (auto& r : recs)
      if (r.size() == 20) {
        int32_t n;
        std::memcpy(&n, r.data() + 8, 4);
        ++n;
        std::memcpy(r.data() + 8, &n, 4);
        break;
      }
    // The unit table refuses to write over a file this process has read: write the
    // altered records to a new file of the same name.
    std::filesystem::remove(file(".xvg.bin"));
    ASSERT_EQ(io::open(40, file(".xvg.bin").string(), io::Status::replace, io::Form::unformatted), 0);
    for (const auto& r : recs) io::write_record(40, r.data(), r.size());
    io::close(40);
  }
  EXPECT_EQ(replay(Window{}, 8), 1);
  EXPECT_NE(listing.find("Number of particle in xyz and xvgbin files different"), std::string::npos) << listing;
}

// The summary of frames given directly: one frame has no spread and a conservation
// of 0.000; the mean diffusion coefficient is that of the frames that have one; a
// periodic system has no rotational energy lines.
TEST(ReplaySummary, SumsAndLayout) {
  std::ostringstream os;
  io::reset_units();
  io::set_listing(&os);
  ReplaySums one;
  replay_add(one, {-20.0, -30.0, 300.0, 8000.0, 1.0, true, 2.5e-5, 0.5, 0.25});
  DynaStatistics dyn;
  replay_summary(6, one, false, false, dyn);
  io::flush(6);
  const std::string a = os.str();
  EXPECT_NE(a.find("    Conservation Etot     :      0.000 unite log "), std::string::npos) << a;
  EXPECT_NE(a.find("   Temp (K)  :        300.00  +/-            0.00"), std::string::npos) << a;
  EXPECT_NE(a.find("   Dipole    :          1.20  +/-            0.00"), std::string::npos) << a;
  EXPECT_EQ(a.find("Moment cinetique"), std::string::npos);
  EXPECT_EQ(a.find("Gsol-Gcou"), std::string::npos);

  os.str("");
  ReplaySums s;
  replay_add(s, {-10.0, -30.0, 290.0, 8000.0, 0.0, true, 2.0e-5, 0.1, 0.0});
  replay_add(s, {-10.1, -31.0, 310.0, 8000.0, 0.0, false, 0.0, 0.3, 0.0});
  replay_add(s, {-9.9, -29.0, 300.0, 8000.0, 0.0, true, 4.0e-5, 0.2, 0.0});
  EXPECT_EQ(s.niter, 3);
  EXPECT_EQ(s.niter_diff, 2);
  replay_summary(6, s, true, true, dyn);
  io::flush(6);
  const std::string b = os.str();
  // Mean 3e-5 over the two frames with a coefficient, spread 1e-5.
  EXPECT_NE(b.find("   Diffusion :    0.3000E-04   +/-     0.1000E-04"), std::string::npos) << b;
  // Temperatures 290, 310, 300: spread sqrt(200/3).
  EXPECT_NE(b.find("   Temp (K)  :        300.00  +/-            8.16"), std::string::npos) << b;
  // Relative drifts 0, 0.01, 0.01: mean 2/300, log10 = -2.176.
  EXPECT_NE(b.find("Conservation Etot     :     -2.176 unite log"), std::string::npos) << b;
  EXPECT_NE(b.find("        Valeurs min et max :         0.10E+00          0.30E+00"), std::string::npos) << b;
  EXPECT_NE(b.find("   Gsol-Gcou :"), std::string::npos);
  io::set_listing(nullptr);
  io::reset_units();
}

// A periodic run at constant pressure: each frame brings its own box (the volume of
// the summary is the mean of the reported ones), and no rotational energy is printed.
TEST_F(Replay, PeriodicFramesBringTheirBox) {
  MdRun r;
  r.structure = "water64";
  r.work = "dyT";
  r.ensemble = "NHP";
  r.rlimg2 = 5.5;  // inside the half edge of 6.2 Å
  r.barostat = 100.0;
  r.coupling = "200 none";
  r.nstepd = 40;
  r.ntherm = 0;
  r.nout = 10;
  r.noutput = 2;
  ASSERT_EQ(run(r), 0) << listing;
  const auto inst = listing_instants(listing);
  ASSERT_EQ(inst.size(), 4u);
  double t = 0.0, v = 0.0, pr = 0.0;
  for (const auto& i : inst) t += i[0] / 4.0, pr += i[1] / 4.0, v += i[2] / 4.0;
  EXPECT_NE(inst[0][2], inst[3][2]);  // the box moves
  r.work = "tra";
  r.sections = replay_section(Window{});
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_NE(listing.find("nombre de points analyses :        4"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("<Moment cinetique>"), std::string::npos);
  // Means of values printed with two decimals, printed with two decimals.
  EXPECT_NEAR(row(listing, " Temp (K)  :")[0], t, 0.01);
  EXPECT_NEAR(row(listing, " Vol (ang3):")[0], v, 0.01);
  EXPECT_NEAR(row(listing, " Pression  :")[0], pr, 0.01);
  EXPECT_GT(row(listing, " Vol (ang3):")[1], 0.0);
  EXPECT_NEAR(p.vbox, inst[3][2], 0.005);  // the box of the last frame stays
}

// The stored induced dipoles are the frames' own: solving the dipoles at the positions
// of a replayed frame gives back the dipoles the replay hands on for it, particle by
// particle, to the five decimals of the text. Positions converted in another frame
// than the stored dipoles, or dipoles on other particles, would not.
TEST_F(Replay, StoredDipolesAreTheFramesOwn) {
  MdRun r = dynamics(2);
  r.water = "tippp";  // polarizable oxygens
  r.convergence = 10;
  ASSERT_EQ(run(r), 0) << listing;
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp);
  int frames_read = 0;
  {
    XvgFrames frames(6, p, p.nom3);
    const int64_t nc = p.ntot_partc;
    Array<double> xd{Range(nc)}, pt{Range(nc)}, pm{Range(nc)}, gr{Range(nc)};
    XvgHeader h;
    while (frames.next(h, xd, pt, pm)) {
      ++frames_read;
      SCOPED_TRACE(h.nni);
      double e = 0.0, largest = 0.0, worst = 0.0;
      e = fresh_energy(p, xd, gr);
      // The energy of the frame is the stored one (two decimals).
      EXPECT_NEAR(e, h.epot, 0.005 + 1e-6);
      for (int32_t j = 1; j <= p.ntot_part; ++j) {
        const int32_t k = p.natpol_inv(j);
        for (int c = 0; c < 3; ++c) {
          const double solved = k != 0 ? p.p1(3 * k - 2 + c) : 0.0;
          largest = std::max(largest, std::abs(solved));
          worst = std::max(worst, std::abs(solved - pm(3 * j - 2 + c)));
        }
      }
      // f10.5 rounding of the stored values, and solves converged to 1e-10 D.
      EXPECT_LT(worst, 5e-6 + 1e-9);
      // The dipoles are there, far above that rounding: the example water caps the
      // oxygen's at 0.3 D (0.062 e Å), of which the hexamer's reach some 0.04 e Å
      // in one component.
      EXPECT_GT(largest, 0.02);
    }
  }
  fs::current_path(cwd);
  EXPECT_EQ(frames_read, 4);
}

// The summary is the same at any thread count: the frames come from files, and the
// sums over particles (rotational energy, dipole) are taken in a fixed order.
TEST_F(Replay, SummaryDoesNotDependOnTheThreadCount) {
  ASSERT_EQ(run(dynamics(8)), 0) << listing;
  const int32_t before = omp_get_max_threads();
  const FixedTeam fixed;
  std::vector<std::string> summaries;
  for (const int32_t threads : {1, 2, 4}) {
    omp_set_num_threads(threads);
    ASSERT_EQ(replay(Window{}, 8), 0) << listing;
    EXPECT_EQ(parallel.nthreads, threads);
    const size_t a = listing.find(" Fin de l analyse"), b = listing.find("ridden in", a);
    ASSERT_NE(a, std::string::npos);
    summaries.push_back(listing.substr(a, b - a));
  }
  omp_set_num_threads(before);
  EXPECT_EQ(summaries[1], summaries[0]);
  EXPECT_EQ(summaries[2], summaries[0]);
}

// Header lines of the stored frames: diffusion coefficients (a NaN one is no value),
// an iteration line without a number (that frame is passed over with a warning); and
// the per-frame log of an analysis that writes there.
TEST_F(Replay, HeaderLinesAndFrameLog) {
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  std::string text = slurp(file(".xvg"));
  auto after_header = [&](int iteration, const std::string& line) {
    const std::string key = "# Iteration : " + std::string(10 - std::to_string(iteration).size(), ' ') +
                            std::to_string(iteration);
    const size_t at = text.find('\n', text.find(key)) + 1;
    text.insert(at, line + "\n");
  };
  after_header(10, "#  Coefficient of diffusion : 0.1000E-04 +/-  0.0000E+00 cm**2/s ");
  after_header(20, "#  Coefficient of diffusion :        NaN +/-         NaN cm**2/s ");
  after_header(30, "#  Coefficient of diffusion : 0.3000E-04 +/-  0.0000E+00 cm**2/s ");
  const std::string forty = "# Iteration :         40";
  text.replace(text.find(forty), forty.size(), "# Iteration :      forty");
  std::ofstream(file(".xvg"), std::ios::binary) << text;
  ASSERT_EQ(run(replay_run(Window{}, 2, "   - Chelation                       : No",
                           "   - Chelation                       : Yes")),
            0)
      << listing;
  EXPECT_NE(listing.find("nombre de points analyses :        3"), std::string::npos) << listing;
  EXPECT_NE(listing.find("iteration line without an iteration number skipped"), std::string::npos) << listing;
  // Mean and spread over the two frames that have a coefficient.
  EXPECT_NE(listing.find(" Diffusion :    0.2000E-04   +/-     0.1000E-04"), std::string::npos) << listing;
  // The hexamer has no metal ion: the chelation section without its count.
  const std::string dat = slurp(file(".dat"));
  const std::string rule(80, '-');
  const std::string chel = "\n Liste des paires ions-ligands :\n\n\n Fin liste des paires ions ligands \n\n";
  EXPECT_EQ(dat, rule + "\n\n> Iteration       10\n\n" + chel + rule + "\n\n> Iteration       20\n\n" + chel + rule +
                     "\n\n> Iteration       30\n\n" + chel);
}

// An analysis that needs the frame's pair lists has them rebuilt for every frame; the
// summary of the frames is the same as without it.
TEST_F(Replay, ListRebuildPerFrameLeavesTheSummary) {
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  ASSERT_EQ(replay(Window{}), 0) << listing;
  const size_t a0 = listing.find(" Fin de l analyse"), b0 = listing.find("ridden in", a0);
  const std::string plain = listing.substr(a0, b0 - a0);
  // The potential at the sites needs the lists of each frame.
  ASSERT_EQ(run(replay_run(Window{}, 2, "   - Carte de potentiel              : No",
                           "   - Carte de potentiel              : Yes")),
            0)
      << listing;
  // Without aggregates, every analysed frame writes the potential at every centre.
  const std::string pot = slurp(file(".pot"));
  size_t marks = 0, lines = 0;
  for (size_t at = pot.find(" frame \n"); at != std::string::npos; at = pot.find(" frame \n", at + 1)) ++marks;
  for (const char c : pot) lines += c == '\n';
  EXPECT_EQ(marks, 4u);
  EXPECT_EQ(lines, 4u * (1u + static_cast<size_t>(p.natc)));
  const size_t a = listing.find(" Fin de l analyse"), b = listing.find("ridden in", a);
  EXPECT_EQ(listing.substr(a, b - a), plain);
  // No analysis that writes a per-frame log.
  EXPECT_FALSE(fs::exists(file(".dat")));
}

// The coordinate sums of the RMS analysis grow over all the frames of a structure: an
// energy evaluation after the structure's first one leaves them as they are.
TEST_F(Replay, EnergyEvaluationsKeepTheRmsSums) {
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  p.canrm = true;
  p.xave.deallocate();
  Array<double> gr{Range(p.ntot_partc)};
  fresh_energy(p, p.g_x, gr);  // no sums yet: they are made, zero
  ASSERT_TRUE(p.xave.allocated());
  EXPECT_EQ(p.xave.size(), 6 * p.nato);
  p.xave(1) = 5.0;
  fresh_energy(p, p.g_x, gr);
  EXPECT_EQ(p.xave(1), 5.0);
}

// The files a replay opens follow its switches, and an analysis this build does not
// have says so once, however many frames there are.
TEST_F(Replay, SwitchesOpenTheirFiles) {
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  struct Case {
    const char *off, *on;
    std::vector<const char*> present, absent;
    const char* note;   // printed once
    const char* text;   // in the listing
  };
  const Case cases[] = {
      {nullptr, nullptr, {}, {".dat", ".agr", ".pot", ".his", "_tra.pdb"}, nullptr, "Mean dipole for atom type    1"},
      // A cluster method this build does not have (2) writes nothing but the log.
      {"      - Clustering analysis          : No", "      - Clustering analysis          : Yes", {".dat"},
       {".agr", ".pot"}, nullptr, nullptr},
      {"      - Extraction d agregats        : No", "      - Extraction d agregats        : Yes", {".agr"},
       {".dat", ".his"}, nullptr, nullptr},
      {"   - Carte de potentiel              : No", "   - Carte de potentiel              : Yes", {".pot"},
       {".dat", ".agr"}, nullptr, nullptr},
      // Six oxygens, fifteen pairs: the index of the run, and no log.
      {"   - Lindemann                       : No", "   - Lindemann                       : Yes", {}, {".dat"},
       nullptr, "    Critere de Lindemann     :    0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on ? c.on : "no switch");
    for (const char* ext : {".dat", ".agr", ".pot", ".his", "_tra.pdb"}) fs::remove(file(ext));
    Window w;
    w.pdb = false;
    ASSERT_EQ(run(c.off ? replay_run(w, 2, c.off, c.on) : replay_run(w)), 0) << listing;
    for (const char* ext : c.present) EXPECT_TRUE(fs::exists(file(ext))) << ext;
    for (const char* ext : c.absent) EXPECT_FALSE(fs::exists(file(ext))) << ext;
    if (c.note) {
      size_t n = 0;
      for (size_t at = listing.find(c.note); at != std::string::npos; at = listing.find(c.note, at + 1)) ++n;
      EXPECT_EQ(n, 1u) << listing;
    }
    if (c.text) {
      EXPECT_NE(listing.find(c.text), std::string::npos) << listing;
    }
    EXPECT_EQ(listing.find("NaN"), std::string::npos);
  }
}

// Energies of the replayed frames against single-structure runs: the hexamer as two
// sub-elements of three waters each (segments "WAT " and "WAQ "), with stored frames
// whose positions are set here.
class ReplayEnergies : public Replay {
 protected:
  static constexpr int natoms = 18;
  using Positions = std::vector<std::array<double, 3>>;

  static std::string sub_elements() {
    return "-------------------------------------\n|   Liste des sous-elements a considerer   |\n"
           "-------------------------------------\n\nWAT\nWAQ\n\n";
  }
  // Waters 4 to 6 (atoms 10 to 18) into the second segment.
  void two_segments() {
    std::istringstream in(slurp(file(".sle")));
    std::ostringstream out;
    std::string line;
    int atom = 0;
    bool atoms = false;
    while (std::getline(in, line)) {
      if (line.rfind("Number of atoms", 0) == 0) atoms = true;
      const size_t seg = line.find(" WAT ");
      if (atoms && seg != std::string::npos && ++atom >= 10) line.replace(seg + 1, 3, "WAQ");
      out << line << "\n";
    }
    ASSERT_EQ(atom, natoms);
    std::ofstream(file(".sle"), std::ios::binary) << out.str();
  }
  // Positions of the coordinate file (file order), and such a file written back.
  Positions xyz() {
    std::istringstream in(slurp(file(".xyz")));
    std::string line, name;
    std::getline(in, line);
    Positions x(natoms);
    for (auto& r : x) in >> name >> r[0] >> r[1] >> r[2];
    return x;
  }
  void write_xyz(const Positions& x) {
    std::istringstream in(slurp(file(".xyz")));
    std::string title, name;
    std::getline(in, title);
    std::ostringstream out;
    out << title << "\n";
    char buf[128];
    for (const auto& r : x) {
      in >> name;
      std::string rest;
      std::getline(in, rest);
      std::snprintf(buf, sizeof buf, "%-4s %14.6f %14.6f %14.6f\n", name.c_str(), r[0], r[1], r[2]);
      out << buf;
    }
    std::ofstream(file(".xyz"), std::ios::binary) << out.str();
  }
  // The stored run with the positions of frame f (0 first) replaced by at(f); the
  // momenta and stored dipoles stay.
  void set_frames(const std::function<Positions(int)>& at) {
    std::string text = slurp(file(".xvg"));
    size_t from = 0;
    for (int f = 0;; ++f) {
      const size_t it = text.find("Iteration :", from);
      if (it == std::string::npos) break;
      size_t line = text.find("\n 8 ", it) + 1;
      const Positions x = at(f);
      for (int k = 0; k < 3 * natoms; ++k) {
        char v[32];
        std::snprintf(v, sizeof v, "%16.6f", x[size_t(k / 3)][size_t(k % 3)]);
        text.replace(line + 3, 16, v);
        line = text.find('\n', line) + 1;
      }
      from = line;
    }
    std::ofstream(file(".xvg"), std::ios::binary) << text;
  }
  // The numbers of the line that starts with `head` after `from`.
  static std::vector<double> numbers(const std::string& l, const std::string& head, size_t from = 0) {
    const size_t at = l.find("\n" + head, from);
    if (at == std::string::npos) return {};
    std::istringstream in(l.substr(at + 1 + head.size(), l.find('\n', at + 1) - at - 1 - head.size()));
    std::vector<double> v;
    for (double d; in >> d;) v.push_back(d);
    return v;
  }
};

// Every frame holds the start structure: the means of the sub-elements and of their
// pair are the values of the single-structure decomposition, with spreads 0.
TEST_F(ReplayEnergies, NbodyOfIdenticalFramesIsTheStructuresOwn) {
  two_segments();
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  const Positions start = xyz();
  set_frames([&](int) { return start; });
  MdRun nco = dynamics(2);
  nco.work = "nco";
  nco.nstepd = 1;
  nco.sections = sub_elements();
  ASSERT_EQ(run(nco), 0) << listing;
  const std::string single = listing;
  MdRun tra = replay_run(Window{}, 2, "   - Decomposition energie           : No",
                         "   - Decomposition energie           : Yes 0");
  tra.sections += sub_elements();
  ASSERT_EQ(run(tra), 0) << listing;
  const std::string rep = listing;
  ASSERT_NE(rep.find("nombre de points analyses :        4"), std::string::npos) << rep;
  const size_t table = rep.find(" Analyse des energies d interactions");
  ASSERT_NE(table, std::string::npos) << rep;
  EXPECT_NE(rep.find("   Element  1 : WAT "), std::string::npos);
  // Both listings print two decimals of the same energies (the frames pass through
  // the inertia frame and back, 1e-12 Å): one unit of the last digit covers a value
  // that sits on a rounding boundary.
  const double printed = 0.01 + 1e-9;
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    // nco: total, repulsion, charges, polarization, H bonds, dispersion, charge
    // transfer, coupling, solvent, internal, dipole; the replay: the first seven and
    // the internal energy, then the spreads.
    const std::vector<double> one = numbers(single, "           " + std::to_string(k) + "    ",
                                            single.find("Energie a N-corps"));
    const std::vector<double> mean = numbers(rep, "       " + std::to_string(k) + "    ", table);
    const std::vector<double> spread = numbers(rep, "     rmsd   ", rep.find("\n       " + std::to_string(k) + "    ", table));
    ASSERT_EQ(one.size(), 11u) << single;
    ASSERT_EQ(mean.size(), 8u) << rep.substr(table);
    ASSERT_EQ(spread.size(), 8u);
    const size_t from_nco[8] = {0, 1, 2, 3, 4, 5, 6, 9};
    for (size_t c = 0; c < 8; ++c) {
      EXPECT_NEAR(mean[c], one[from_nco[c]], printed) << c;
      EXPECT_EQ(spread[c], 0.0) << c;
    }
  }
  // The pair: total and parts up to the coupling, then spreads 0.
  const std::vector<double> one = numbers(single, "        1 -  2  ");
  const std::vector<double> mean = numbers(rep, "    1 -  2  ", table);
  const std::vector<double> spread = numbers(rep, "     rmsd   ", rep.find("\n    1 -  2  ", table));
  ASSERT_EQ(one.size(), 9u) << single;
  ASSERT_EQ(mean.size(), 8u);
  for (size_t c = 0; c < 8; ++c) {
    EXPECT_NEAR(mean[c], one[c], printed) << c;
    EXPECT_EQ(spread[c], 0.0) << c;
  }
  // Interaction and N-body energies: two decimals against three.
  const std::vector<double> e = numbers(single, "         E(interaction) : ");
  const std::vector<double> eint = numbers(rep, "     Eint  : ", table), ecart = numbers(rep, "     ecart : ", table);
  ASSERT_EQ(e.size(), 3u);
  ASSERT_EQ(eint.size(), 2u);
  EXPECT_NEAR(eint[0], e[0], 0.005 + 0.0005 + 1e-9);
  EXPECT_NEAR(eint[1], e[2], 0.005 + 0.0005 + 1e-9);
  EXPECT_EQ(ecart, (std::vector<double>{0.0, 0.0}));
  // The per-frame sections went to the log.
  const std::string dat = slurp(file(".dat"));
  EXPECT_EQ(std::count(dat.begin(), dat.end(), '>'), 4) << dat.substr(0, 400);
}

// The tables of the frames' decomposition and the Lindemann index with one thread and
// with three: the same listing (a value that rounds to zero may carry the sign of its
// round-off, "-0.00" and "0.00" are the same printed value).
TEST_F(ReplayEnergies, TablesDoNotDependOnTheThreadCount) {
  two_segments();
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  MdRun tra = replay_run(Window{}, 2, "   - Decomposition energie           : No",
                         "   - Decomposition energie           : Yes 0");
  const std::string lin = "   - Lindemann                       : No";
  tra.sections.replace(tra.sections.find(lin), lin.size(), "   - Lindemann                       : Yes");
  tra.sections += sub_elements();
  const int32_t before = omp_get_max_threads();
  std::vector<std::string> tables;
  for (const int32_t threads : {1, 3}) {
    omp_set_num_threads(threads);
    ASSERT_EQ(run(tra), 0) << listing;
    const size_t a = listing.find(" Fin de l analyse"), b = listing.find("ridden in", a);
    ASSERT_NE(listing.find("Critere de Lindemann", a), std::string::npos);
    std::string t = listing.substr(a, b - a);
    for (size_t q; (q = t.find("-0.00")) != std::string::npos;) t[q] = ' ';
    tables.push_back(t);
  }
  omp_set_num_threads(before);
  EXPECT_EQ(tables[1], tables[0]);
}

// The first stored frame is not the start structure: the residue pairs of a replay of
// that frame alone are those of a run on that structure. The start structure holds the
// second trimer 20 Å away, the frame the closed ring: the pairs between the trimers
// are in the lists of the frame only.
TEST_F(ReplayEnergies, ResiduePairsOfAFrameAreThoseOfThatStructure) {
  two_segments();
  const Positions ring = xyz();
  Positions apart = ring;
  for (size_t a = 9; a < size_t(natoms); ++a) apart[a][0] += 20.0;
  write_xyz(apart);
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  set_frames([&](int) { return ring; });
  MdRun tra = replay_run(Window{10, 10, 1, false}, 2, "   - Decomposition energie           : No",
                         "   - Decomposition energie           : Yes 1");
  tra.sections += sub_elements();
  ASSERT_EQ(run(tra), 0) << listing;
  ASSERT_NE(listing.find("nombre de points analyses :        1"), std::string::npos) << listing;
  const std::string replayed = slurp(file(".pin"));
  ASSERT_FALSE(replayed.empty()) << listing;
  // The ring on its own, with the residue pairs of its start energy.
  write_xyz(ring);
  MdRun single = dynamics(2);
  single.work = "nco";
  single.nstepd = 1;
  single.sections = replay_section(Window{10, 10, 1, false});
  const std::string off = "   - Decomposition energie           : No";
  single.sections.replace(single.sections.find(off), off.size(), "   - Decomposition energie           : Yes 1");
  single.sections += sub_elements();
  ASSERT_EQ(run(single), 0) << listing;
  const std::string own = slurp(file(".pin"));
  // Line by line: residues i, j and six energies printed with three decimals; the
  // frame passes through the inertia frame (1e-12 Å): one unit of the last digit.
  std::istringstream a(replayed), b(own);
  int lines = 0;
  for (std::string la, lb; std::getline(a, la) && std::getline(b, lb); ++lines) {
    std::istringstream wa(la), wb(lb);
    for (double va, vb; wa >> va && wb >> vb;) EXPECT_NEAR(va, vb, 0.001 + 1e-9) << la << " / " << lb;
  }
  EXPECT_EQ(lines, 9);  // three residues against three
}

// The worked example of the README: the stored NVT run of the hexamer, then its replay,
// through the program on a copy of the example files.
TEST(ReplayExample, StoredRunThenReplay) {
  const fs::path src = QUENDAR_SOURCE_DIR "/examples";
  const fs::path dir = fs::temp_directory_path() / ("quendar_tra_example_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "work");
  fs::copy(src / "ff", dir / "ff", fs::copy_options::recursive);
  for (const char* f : {"dyn_hexamer_nvt", "tra_hexamer", "tra_hexamer_energies"}) fs::copy_file(src / f, dir / f);
  for (const char* ext : {".sle", ".xyz"})
    fs::copy_file(src / "work" / (std::string("water_hexamer") + ext), dir / "work" / (std::string("water_hexamer") + ext));
  auto run_file = [&](const char* f) {
    const std::string cmd = "cd " + dir.string() + " && OMP_NUM_THREADS=2 " QUENDAR_EXE " " + f + " > /dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir / "work" / "water_hexamer.out")};
  };
  const auto [s1, dyn] = run_file("dyn_hexamer_nvt");
  ASSERT_EQ(s1, 0) << dyn;
  const std::vector<double> temps = listing_temperatures(dyn);
  ASSERT_EQ(temps.size(), 4u);
  const auto [s2, tra] = run_file("tra_hexamer");
  ASSERT_EQ(s2, 0) << tra;
  EXPECT_NE(tra.find("Fin de l analyse, nombre de points analyses :        4"), std::string::npos) << tra;
  // Each listed temperature is rounded to 0.01 K, the printed mean too.
  const double mean = (temps[0] + temps[1] + temps[2] + temps[3]) / 4.0;
  EXPECT_NEAR(row(tra, " Temp (K)  :")[0], mean, 0.01);
  const std::string pdb = slurp(dir / "work" / "water_hexamer_tra.pdb");
  EXPECT_NE(pdb.find("MODEL       40"), std::string::npos) << pdb.substr(0, 400);
  // The same frames with the energy decomposition, the Lindemann index and the
  // ion-ligand section of the frame log.
  const auto [s3, ene] = run_file("tra_hexamer_energies");
  ASSERT_EQ(s3, 0) << ene;
  const size_t table = ene.find(" Analyse des energies d interactions");
  ASSERT_NE(table, std::string::npos) << ene;
  EXPECT_NE(ene.find("   Element  1 : WAT ", table), std::string::npos);
  // One sub-element holding the whole structure: its mean energy, evaluated on each
  // frame, is the mean of the potential energies the run stored. The stored energies
  // carry two decimals, the two printed means two each (0.005 three times); the
  // dipoles of the two evaluations agree to their convergence (1e-3 kcal/mol).
  const size_t row1 = ene.find("\n       1    ", table);
  ASSERT_NE(row1, std::string::npos);
  EXPECT_NEAR(std::stod(ene.substr(row1 + 13, 12)), row(ene, " Epot      :")[0], 0.015 + 0.001);
  EXPECT_NE(ene.find("    Critere de Lindemann     :    0.0"), std::string::npos) << ene;
  const std::string dat = slurp(dir / "work" / "water_hexamer.dat");
  size_t sections = 0;
  for (size_t at = dat.find("Fin liste des paires ions ligands"); at != std::string::npos;
       at = dat.find("Fin liste des paires ions ligands", at + 1))
    ++sections;
  EXPECT_EQ(sections, 4u);
  fs::remove_all(dir);
}

// The RMSD of every frame to the start structure (all atoms) and the cluster lifetimes
// of the six oxygens: the log's RMSD lines average to the listing's mean, and the
// hexamer ring stays one cluster of six from frame to frame.
TEST_F(Replay, RmsdAndClustersOfTheFrames) {
  ASSERT_EQ(run(dynamics(2)), 0) << listing;
  MdRun r = replay_run(Window{});
  const std::pair<const char*, const char*> lines[] = {
      {"   - RMS                             : No\n   - atomes           : CA,CB N",
       "   - RMS                             : Yes\n   - atomes           : all"},
      {"      - Clustering analysis          : No\n        - single_to_nearest          : 2",
       "      - Clustering analysis          : Yes\n        - single_to_nearest          : 1"},
      {"   - type 1                          : 11\n   - type 2                          : 12",
       "   - type 1                          : 10\n   - type 2                          : 10"},
  };
  for (const auto& [off, on] : lines) {
    const size_t at = r.sections.find(off);
    ASSERT_NE(at, std::string::npos) << off;
    r.sections.replace(at, std::string(off).size(), on);
  }
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(listing.find("not available in this build"), std::string::npos) << listing;
  std::ifstream in(file(".dat"));
  std::stringstream dat;
  dat << in.rdbuf();
  const std::string log = dat.str();
  std::vector<double> rmsd;
  for (size_t at = log.find(" RMSD : "); at != std::string::npos; at = log.find(" RMSD : ", at + 1))
    rmsd.push_back(std::stod(log.substr(at + 8, 8)));
  const size_t n_at = listing.find("nombre de points analyses : ");
  ASSERT_NE(n_at, std::string::npos);
  const size_t frames = size_t(std::stoi(listing.substr(n_at + 28, 8)));
  ASSERT_EQ(rmsd.size(), frames);
  double mean = 0.0;
  for (double v : rmsd) {
    EXPECT_GE(v, 0.0);
    mean += v / double(frames);
  }
  const size_t traj = listing.find(" <RMSD_traj> : ");
  ASSERT_NE(traj, std::string::npos) << listing;
  // Log values of four decimals against a mean of three: 5e-4 + 5e-5.
  EXPECT_NEAR(std::stod(listing.substr(traj + 15, 10)), mean, 5.5e-4);
  EXPECT_NE(listing.find(" <RMSD_aver> : "), std::string::npos);
  // Frames after the first continue the one cluster of six oxygens.
  size_t continued = 0;
  for (size_t at = log.find(" cluster    1 cluster     1 :      6      6 1.0000"); at != std::string::npos;
       at = log.find(" cluster    1 cluster     1 :      6      6 1.0000", at + 1))
    ++continued;
  EXPECT_EQ(continued, frames - 1) << log;
  EXPECT_NE(log.find(" Total free monomers :    0, in percent   0.0000"), std::string::npos) << log;
}

}  // namespace
}  // namespace quendar::test
