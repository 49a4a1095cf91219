// Set-up of a periodic water box through the program's own steps, everything that
// comes before the first list build: the parameter file, the structure read (topology
// and coordinates) and the set-up driver (force-field tables, bonded lists, groups,
// option checks, box and Ewald set-up). The box is written by
// scripts/make_water_box.py (n³ waters: n = 70 gives 1,029,000 atoms) with the example
// force field and the example parameter file.
//
// BM_SetupWaterBox/n/threads: counters per atom, in µs, of the wall time of the read
// (read_us) and of the set-up driver (setup_us) and of the process CPU time of both
// (cpu_us, all threads), and the peak resident size of the process (peak_rss_MB).
// The benchmarks run with the program's own short spin of waiting threads (bench/main.cpp),
// so the CPU time is the program's: with the runtime's default the idle threads of the
// 8-thread case would spin through every serial step.
#include <benchmark/benchmark.h>

#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "driver/global_counts.hpp"
#include "input/parameter_file.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "freeenergy/palchem.hpp"
#include "structure/setup.hpp"
#include "structure/structure_reader.hpp"
#include "support/record.hpp"

using namespace quendar;

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::absolute(fs::path(__FILE__)).parent_path().parent_path();

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// The scratch directory of an n³-water box, written once per run of the benchmarks.
fs::path box_dir(int n) {
  const fs::path dir = fs::temp_directory_path() / ("quendar_setup_bench_" + std::to_string(n));
  const std::string name = "box" + std::to_string(n);
  if (!fs::exists(dir / "w" / (name + ".xyz"))) {
    fs::create_directories(dir / "w");
    const std::string cmd = "cd '" + (dir / "w").string() + "' && python3 '" +
                            (kSource / "scripts" / "make_water_box.py").string() + "' " + name + " " +
                            std::to_string(n) + " > /dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  // The example parameter file on this box alone.
  std::ifstream f(kSource / "examples" / "donnee");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  s.replace(s.find("\nff\n"), 4, "\n" + (kSource / "examples" / "ff").string() + "\n");
  s.replace(s.find("\nwork\n"), 6, "\nw\n");
  const size_t list = s.find("Fichiers a analyser");
  s = s.substr(0, list) + "Fichiers a analyser  |\n--------------------------\n\n" + name + "\n\n";
  std::ofstream(dir / "donnee") << s;
  return dir;
}

// The driver's start of a run and of its first structure, up to the list build.
void read_and_set_up(Partage& p, double& read_s, double& setup_s) {
  const Themes t(p);
  io::reset_units();
  p = Partage{};
  p.n_vec_length = 4;
  p.stdout_mult_file = 6;
  p.cnom.fill(std::string(1024, ' '));
  p.donnee = std::string(1024, ' ');
  p.pi = 3.141592653589793;
  p.pi2 = 6.283185307179586;
  p.dpir = 57.29577951308232;
  p.pir = 0.017453292519943295;
  inits(p, true, "donnee");
  p.mem_avail = mem_budget;
  set_work_types(p);
  p.inom = 1;
  p.nom3 = p.cnom(1);
  nomfic(1024, p.nomrep, p.nom3);
  par_initialize();
  malloc_zero();
  const auto t0 = std::chrono::steady_clock::now();
  rxyzf(reader_view(t), false, false);
  gbl_init_scalars(t.dom, t.sc, t.run, t.st);
  const auto t1 = std::chrono::steady_clock::now();
  int32_t nfic = 0;
  defpar(p, true, nfic, p.g_x, alchemy_setup);
  const auto t2 = std::chrono::steady_clock::now();
  read_s += std::chrono::duration<double>(t1 - t0).count();
  setup_s += std::chrono::duration<double>(t2 - t1).count();
}

void BM_SetupWaterBox(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), nt = static_cast<int>(state.range(1));
  const fs::path dir = box_dir(n);
  if (dir.empty()) {
    state.SkipWithError("the box could not be written");
    return;
  }
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  omp_set_num_threads(nt);
  Partage& p = test::test_record();
  double read_s = 0.0, setup_s = 0.0, cpu_s = 0.0;
  for (auto _ : state) {
    const double c0 = cpu_seconds();
    read_and_set_up(p, read_s, setup_s);
    cpu_s += cpu_seconds() - c0;
  }
  fs::current_path(old);
  omp_set_num_threads(omp_get_num_procs());
  const double atoms = static_cast<double>(p.natc) * static_cast<double>(state.iterations());
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["atoms"] = static_cast<double>(p.natc);
  state.counters["threads"] = nt;
  state.counters["read_us"] = 1e6 * read_s / atoms;
  state.counters["setup_us"] = 1e6 * setup_s / atoms;
  state.counters["cpu_us"] = 1e6 * cpu_s / atoms;
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  p = Partage{};
}

}  // namespace

BENCHMARK(BM_SetupWaterBox)
    ->Args({22, 1})
    ->Args({70, 1})
    ->Args({70, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
