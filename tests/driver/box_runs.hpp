// Runs of the quendar executable in a scratch directory, the starting description
// of the polarizable water box that several driver tests run, and the coordinate
// blocks of the text restart file such a run writes.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/md_fixture.hpp"

namespace quendar::test {

// Flexible tippp water (charges and saturating induced dipoles on every atom) in the
// periodic box of `structure`, under particle-mesh Ewald for the charges and the
// dipoles: the real-space cut-off of 6 Å shrinks to what the box allows, the dipoles
// are converged to 1e-8 D at every step, the start is drawn at 300 K and the run
// has one thermalisation stage of no steps.
inline MdRun polarizable_box(const std::string& structure) {
  MdRun r;
  r.structure = structure;
  r.water = "tippp";
  r.rlimg2 = 6.0;
  r.pme = true;
  r.convergence = 8;
  r.temperature = 300.0;
  r.ntherm = 1;
  r.nstept = 0;
  return r;
}

// Runs the executable in dir on the parameter file dir/donnee with two threads, its
// own output to dir/exe.out; returns its exit status (-1 when it did not exit).
inline int run_quendar(const std::filesystem::path& dir) {
  const std::string cmd = "cd '" + dir.string() + "' && OMP_WAIT_POLICY=passive OMP_NUM_THREADS=2 '" QUENDAR_EXE
                          "' donnee > exe.out 2>&1";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The same on the parameter file of r, written to dir/donnee first.
inline int run_quendar(const std::filesystem::path& dir, const MdRun& r) {
  std::ofstream(dir / "donnee") << parameter_file(r);
  return run_quendar(dir);
}

// One particle of a restart block: laboratory position (Å), momentum (amu Å/fs) and
// induced dipole (e Å).
struct Stored {
  double x[3], p[3], mu[3];
};

// The coordinate blocks of the text restart file text `xvg`, in file order: after
// the start marker, runs of lines "element position momentum dipole", three lines
// per particle, one per component; any other line ends a block.
inline std::vector<std::vector<Stored>> text_restart_blocks(const std::string& xvg) {
  std::vector<std::vector<Stored>> blocks;
  const size_t head = xvg.find("Debut des coordonnees sauvegardees");
  if (head == std::string::npos) return blocks;
  std::istringstream in(xvg.substr(head));
  std::vector<Stored> cur;
  std::vector<double> comp;
  bool in_block = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    int z = 0;
    double x = 0.0, p = 0.0, mu = 0.0;
    if (line.empty() || line[0] == '#' || !(f >> z >> x >> p >> mu)) {
      if (in_block) blocks.push_back(cur), cur.clear(), comp.clear();
      in_block = false;
      continue;
    }
    in_block = true;
    for (double v : {x, p, mu}) comp.push_back(v);
    if (comp.size() == 9) {
      cur.push_back(Stored{{comp[0], comp[3], comp[6]}, {comp[1], comp[4], comp[7]}, {comp[2], comp[5], comp[8]}});
      comp.clear();
    }
  }
  if (in_block) blocks.push_back(cur);
  return blocks;
}

}  // namespace quendar::test
