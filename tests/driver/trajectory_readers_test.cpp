// The files of a periodic polarizable dynamics run of the quendar executable, read
// back by standard readers of their formats (gemmi for PDB, MDAnalysis for PDB and
// multi-frame XYZ): frame and atom counts, names, residues, box and coordinates,
// against the structure files and the run's own text restart blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fixture.hpp"
#include "driver/box_runs.hpp"
#include "support/structure_files.hpp"

namespace quendar::test {
namespace {

const fs::path kData = fs::path(QUENDAR_TEST_DATA) / "periodic";

class TrajectoryReaders : public ServiceTest {
 protected:
  const char* scratch_prefix() const override { return "quendar_readers_"; }

  // What one of the reader scripts of tests/output prints for each of `files` (its
  // arguments, separated by blanks), all read in one interpreter so that the reader
  // module is loaded once.
  std::vector<std::string> read_with(const std::string& script, const std::vector<std::string>& files) {
    const fs::path out = tmp / "reader.out", err = tmp / "reader.err";
    std::string cmd = "/usr/bin/python3 -c 'import runpy, sys\nscript = sys.argv[1]\nfor spec in sys.argv[2:]:\n"
                      "    sys.argv = [script] + spec.split()\n    print(\"====\", flush=True)\n"
                      "    runpy.run_path(script, run_name=\"__main__\")\n    sys.stdout.flush()' " +
                      std::string(QUENDAR_SOURCE_DIR) + "/tests/output/" + script;
    for (const std::string& f : files) cmd += " '" + f + "'";
    cmd += " > '" + out.string() + "' 2> '" + err.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(err);
    std::vector<std::string> parts;
    const std::string text = read_file(out);
    for (size_t at = text.find("====\n"); at != std::string::npos;) {
      const size_t next = text.find("====\n", at + 5);
      parts.push_back(text.substr(at + 5, next == std::string::npos ? std::string::npos : next - at - 5));
      at = next;
    }
    EXPECT_EQ(parts.size(), files.size()) << text << read_file(err);
    parts.resize(files.size());
    return parts;
  }
};

// The positions (Å, three per particle) of every block of a text restart file.
std::vector<std::vector<double>> restart_positions(const std::string& xvg) {
  std::vector<std::vector<double>> positions;
  for (const std::vector<Stored>& block : text_restart_blocks(xvg)) {
    std::vector<double>& x = positions.emplace_back();
    for (const Stored& s : block) x.insert(x.end(), s.x, s.x + 3);
  }
  return positions;
}

// One frame as a reader script prints it: its heading line (the model's, or the
// box), each atom's labels (the words before its coordinates) and its coordinates.
struct Frame {
  std::string heading;
  std::vector<std::string> labels;
  std::vector<double> x;
};

// The frames of a reader's print-out: its first line (the counts) into `head`, then
// frames of `atoms` atoms, each after `heading` lines of its own (its model or box);
// an atom line ends in its three coordinates.
std::vector<Frame> frames_of(const std::string& text, size_t atoms, int heading, std::string& head) {
  std::istringstream in(text);
  std::string line;
  std::vector<Frame> frames;
  std::getline(in, head);
  while (true) {
    Frame f;
    bool ok = true;
    for (int h = 0; h < heading && ok; ++h) ok = static_cast<bool>(std::getline(in, f.heading));
    for (size_t a = 0; a < atoms && ok; ++a) {
      if (!std::getline(in, line)) {
        ok = false;
        break;
      }
      std::istringstream w(line);
      std::vector<std::string> words;
      for (std::string t; w >> t;) words.push_back(t);
      if (words.size() < 4) return frames;
      std::string label;
      for (size_t k = 0; k + 3 < words.size(); ++k) label += (k ? " " : "") + words[k];
      f.labels.push_back(label);
      for (size_t k = words.size() - 3; k < words.size(); ++k) f.x.push_back(std::stod(words[k]));
    }
    if (!ok || f.labels.empty()) break;
    frames.push_back(f);
  }
  return frames;
}

double max_gap(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return INFINITY;
  double m = 0.0;
  for (size_t k = 0; k < a.size(); ++k) m = std::max(m, std::abs(a[k] - b[k]));
  return m;
}

// A short NVE run of 27 polarizable waters in their 12.4 Å box (particle-mesh Ewald),
// 4 steps reported every 2, with the text restart file and the trajectory; then the
// same box marked in its structure file as coming from a PDB file, whose runs write
// the PDB forms. The trajectory holds the start and each report; the final structure
// the last report; each is read by MDAnalysis, the PDB files by gemmi as well.
TEST_F(TrajectoryReaders, PeriodicRunFilesLoadInStandardReaders) {
  // Whether both modules are there, without loading them (MDAnalysis takes seconds).
  if (std::system("/usr/bin/python3 -c 'import importlib.util as u, sys; "
                  "sys.exit(not (u.find_spec(\"gemmi\") and u.find_spec(\"MDAnalysis\")))' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-gemmi or python3-mdanalysis is not installed (scripts/test installs them)";
  fs::create_directories(tmp / "w");
  const std::string sle = read_file(kData / "water27.sle");
  const size_t head = sle.find('\n') + 1;
  ASSERT_EQ(sle.compare(head, 3, "xyz"), 0);
  write_file(tmp / "w" / "water27.sle", sle);
  write_file(tmp / "w" / "water27p.sle", std::string(sle).replace(head, 3, "pdb"));
  for (const char* n : {"water27.xyz", "water27p.xyz"}) fs::copy_file(kData / "water27.xyz", tmp / "w" / n);
  // What the files must hold: the 81 atoms' PDB labels (name, residue name and
  // number, element) and elements from the structure file, their start positions
  // from the coordinate file.
  const size_t atoms = 81;
  std::vector<std::string> pdb_labels, elements;
  const std::vector<std::vector<std::string>> sle_lines = sle_atoms(sle);
  ASSERT_EQ(sle_lines.size(), atoms);
  for (const std::vector<std::string>& a : sle_lines) {
    // element, type name, type, mass, charges, polarizability, then the atom name,
    // segment, serial number, residue number and residue name
    ASSERT_EQ(a.size(), 12u);
    elements.push_back(a[0] == "8" ? "O" : "H");
    pdb_labels.push_back(a[7] + " " + a[11] + " " + a[10] + " " + elements.back());
  }
  const std::vector<double> start = xyz_positions(kData / "water27.xyz", atoms);
  std::vector<std::vector<double>> blocks[2];
  for (int k = 0; k < 2; ++k) {
    const std::string name = k == 0 ? "water27" : "water27p";
    MdRun r = polarizable_box(name);
    r.nstepd = 4;
    r.nout = 2;
    r.noutput = 2;
    ASSERT_EQ(run_quendar(tmp, r), 0) << read_file(tmp / "exe.out") << read_file(tmp / "w" / (name + ".out"));
    blocks[k] = restart_positions(read_file(tmp / "w" / (name + ".xvg")));
    ASSERT_EQ(blocks[k].size(), 2u) << name;
  }
  const std::string w = (tmp / "w").string();
  const std::vector<std::string> mda =
      read_with("read_frames.py", {w + "/water27.cro XYZ", w + "/water27.mol XYZ", w + "/water27p_dyn.pdb PDB",
                                   w + "/water27p.pdb PDB"});
  const std::vector<std::string> gem = read_with("read_pdb.py", {w + "/water27p_dyn.pdb", w + "/water27p.pdb"});
  // The readers print coordinates to 3 decimals (5e-4 Å) of positions that the
  // coordinate and restart files hold to 1e-6 Å.
  const double tol = 5e-4 + 1e-6;
  const std::string box = "12.400 12.400 12.400 90.00 90.00 90.00";
  struct Case {
    const char* what;
    const std::string* text;
    const std::vector<std::vector<double>>* expected;  // positions of each frame
    const std::vector<std::string>* labels;
    int heading;              // lines before each frame's atoms
    std::string first_line;   // what the reader prints first
  };
  const std::vector<std::vector<double>> xyz_run = {start, blocks[0][0], blocks[0][1]}, xyz_end = {blocks[0][1]};
  const std::vector<std::vector<double>> pdb_run = {start, blocks[1][0], blocks[1][1]}, pdb_end = {blocks[1][1]};
  const Case cases[] = {
      {"XYZ trajectory (MDAnalysis)", &mda[0], &xyz_run, &elements, 0, "frames 3 atoms 81"},
      {"XYZ final structure (MDAnalysis)", &mda[1], &xyz_end, &elements, 0, "frames 1 atoms 81"},
      {"PDB trajectory (MDAnalysis)", &mda[2], &pdb_run, &pdb_labels, 1, "frames 3 atoms 81"},
      {"PDB final structure (MDAnalysis)", &mda[3], &pdb_end, &pdb_labels, 1, "frames 1 atoms 81"},
      {"PDB trajectory (gemmi)", &gem[0], &pdb_run, &pdb_labels, 1, "cell " + box},
      {"PDB final structure (gemmi)", &gem[1], &pdb_end, &pdb_labels, 1, "cell " + box},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = *c.text, first;
    const bool gemmi = c.first_line.rfind("cell", 0) == 0;
    if (gemmi) {
      // The cell, then the model count.
      const size_t eol = text.find('\n');
      ASSERT_NE(eol, std::string::npos) << text;
      EXPECT_EQ(text.substr(0, eol), c.first_line);
      text.erase(0, eol + 1);
    }
    const std::vector<Frame> frames = frames_of(text, atoms, c.heading, first);
    if (gemmi) {
      EXPECT_EQ(first, "models " + std::to_string(c.expected->size()));
    } else {
      EXPECT_EQ(first, c.first_line);
    }
    ASSERT_EQ(frames.size(), c.expected->size()) << *c.text;
    for (size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      std::vector<std::string> labels = frames[f].labels;
      // gemmi puts the atom's serial number first.
      if (gemmi)
        for (size_t a = 0; a < labels.size(); ++a) {
          EXPECT_EQ(labels[a].substr(0, labels[a].find(' ')), std::to_string(a + 1));
          labels[a].erase(0, labels[a].find(' ') + 1);
        }
      std::vector<std::string> want = *c.labels;
      if (c.labels == &elements)
        for (std::string& e : want) e += " - 1";  // the XYZ format has no residues
      // MDAnalysis gives each PDB atom the mass of the element its record names.
      if (c.labels == &pdb_labels && !gemmi)
        for (std::string& e : want) e += e.back() == 'O' ? " 15.999" : " 1.008";
      EXPECT_EQ(labels, want);
      if (c.heading == 1 && !gemmi) {
        EXPECT_EQ(frames[f].heading, "box " + box);
      }
      if (gemmi) {
        // Models are numbered by their step: the start, then every report.
        const std::string model = c.expected->size() == 1 ? "model 1 atoms 81"
                                                            : "model " + std::to_string(2 * f) + " atoms 81";
        EXPECT_EQ(frames[f].heading, model);
      }
      EXPECT_LT(max_gap(frames[f].x, (*c.expected)[f]), tol);
    }
  }
}

}  // namespace
}  // namespace quendar::test
