// NVT dynamics of an isolated cluster of polarizable waters through the program's own
// set-up and integrator. The cluster is the 15³ lattice of scripts/make_water_box.py
// (3375 waters, 10125 atoms, 0.997 g/cm³, random orientations, fixed seed) with its
// periodic header turned into an isolated one; the run is the example NVT parameter
// file (tippp water, inner step 0.5 fs, main step 1 fs, Nosé–Hoover chain at 298 K,
// dipoles to 1e-6 D with the predictor) of one main step, after which the timed loop
// makes further main steps.
//
// BM_NvtWaterCluster/threads: counters: simulated ns/day, wall seconds per main step,
// dipole-solver sweeps per step, and the temperature after the steps (a cluster whose
// polarization runs away shows there).
#include <benchmark/benchmark.h>

#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "program_run.hpp"
#include "support/energy.hpp"
#include "driver/quendar_main.hpp"
#include "dynamics/bookkeeping.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/run_setup.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"

using namespace quendar;

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::absolute(fs::path(__FILE__)).parent_path().parent_path();

// The example NVT parameter file run on structure `name` for one production step.
std::string cluster_donnee(const std::string& name) {
  std::ifstream f(kSource / "examples" / "dyn_water_nvt");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  const size_t p = s.find(" Pas de production (milliers)          :");
  const size_t colon = s.find(':', p), eol = s.find('\n', p);
  s.replace(colon + 1, eol - colon - 1, " -1");
  s.replace(s.find("\nff\n"), 4, "\n" + (kSource / "examples" / "ff").string() + "\n");
  s.replace(s.find("\nwork\n"), 6, "\nw\n");
  s.replace(s.find("\nwater_box\n"), 11, "\n" + name + "\n");
  return s;
}

// The lattice of n³ waters in dir/w/<name>.sle and .xyz, as an isolated cluster: the
// header's periodic cell becomes a cube 20 Å wider, cells of at least 5 Å.
bool write_cluster(const fs::path& dir, const std::string& name, int n) {
  const std::string cmd = "cd '" + (dir / "w").string() + "' && python3 '" +
                          (kSource / "scripts" / "make_water_box.py").string() + "' " + name + " " +
                          std::to_string(n) + " > /dev/null";
  if (std::system(cmd.c_str()) != 0) return false;
  const fs::path sle = dir / "w" / (name + ".sle");
  std::ifstream in(sle);
  std::stringstream out;
  std::string line;
  for (int k = 1; std::getline(in, line); ++k) {
    if (k == 2) {
      std::istringstream h(line);
      std::string fmt, dash, kind;
      double edge = 0.0;
      h >> fmt >> dash >> kind >> edge;
      const double l = edge + 20.0;
      const int cells = static_cast<int>(l / 5.0);
      std::ostringstream o;
      o << fmt << "  -  nonperiodique  " << l << "  " << l << "  " << l << "  " << cells << "  " << cells << "  "
        << cells;
      line = o.str();
    }
    out << line << "\n";
  }
  in.close();
  std::ofstream(sle) << out.str();
  return true;
}

void BM_NvtWaterCluster(benchmark::State& state) {
  const int nt = static_cast<int>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("quendar_clusterbench_" + std::to_string(getpid()));
  fs::create_directories(dir / "w");
  const std::string name = "cluster15";
  if (!write_cluster(dir, name, 15)) {
    state.SkipWithError("make_water_box.py failed (python3 needed)");
    return;
  }
  std::ofstream(dir / "donnee") << cluster_donnee(name);
  const int status = bench::run_program_in(dir, nt);
  if (status != 0) {
    state.SkipWithError("the set-up run failed");
    fs::remove_all(dir);
    return;
  }
  Partage& p = test::test_record();
  Themes t(p);
  p.cdyn = true;
  p.epot = test::fresh_energy(p, p.g_x, p.gr);
  xvinit(t.cnt, t.arr, t.dyn, false, p.g_x);
  const int64_t sweeps0 = p.moyit1 + p.moyit2;
  const auto [wall, steps] = bench::timed_steps(state, p);
  const double per_step = wall / static_cast<double>(std::max<int64_t>(steps, 1));
  state.counters["atoms"] = p.nato;
  state.counters["threads"] = nt;
  // One call of the integrator is one main step: its inner steps times their length.
  state.counters["ns_per_day"] = p.dtnhc * 1e-6 * 86400.0 / per_step;
  state.counters["fs_per_step"] = p.dtnhc;
  state.counters["s_per_step"] = per_step;
  state.counters["sweeps_per_step"] =
      static_cast<double>(p.moyit1 + p.moyit2 - sweeps0) / static_cast<double>(std::max<int64_t>(steps, 1));
  state.counters["kelvin"] = p.tcin;
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_NvtWaterCluster)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(8)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
