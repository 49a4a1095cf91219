// A single point of a large dilute gas (neutral carbon atoms 10 Å apart on a jittered
// lattice, isolated, the 10 Å cut-off, the field's charges as the Coulomb charges and
// the example force field) in either form of
// the atom lists: packed (one word per pair, while every particle number fits 25
// bits) and wide (two words per pair, which a structure of 2^25 particles or more
// takes; forced here onto a smaller one). The run's wall time, its total energy (the
// same in both forms, evaluated again after the run) and the peak resident memory of the process (ru_maxrss: run
// one size and form per process, --benchmark_filter, for a figure of that run alone).
// Sizes in thousands of atoms; QUENDAR_BENCH_GAS_KATOMS sets another, for the manual
// figure of the largest run the machine holds (docs/limits.md).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "energy/engine.hpp"
#include "parameter_file.hpp"
#include "program_run.hpp"

namespace fs = std::filesystem;
using namespace quendar;

namespace {

const fs::path kSource = fs::absolute(fs::path(__FILE__)).parent_path().parent_path();

// The gas of n atoms at one atom per 1000 Å^3 as work/<name>.sle and .xyz of dir.
void write_gas(const fs::path& dir, const std::string& name, int64_t n) {
  const double edge = std::cbrt(static_cast<double>(n) / 1e-3);
  const int64_t m = static_cast<int64_t>(std::ceil(std::cbrt(static_cast<double>(n)) - 1e-9));
  const double step = edge / static_cast<double>(m);
  std::ofstream sle(dir / "w" / (name + ".sle"));
  char line[160];
  std::snprintf(line, sizeof line, "xyz  -  nonperiodique  %.1f  %.1f  %.1f  4  4  4\n", edge, edge, edge);
  sle << "gas of " << n << " neutral carbon atoms on a jittered lattice\n" << line << "---\n";
  std::snprintf(line, sizeof line, "Number of atoms : %8lld\n", static_cast<long long>(n));
  sle << line << "---\n";
  for (int64_t k = 1; k <= n; ++k) sle << "6 CT 1 12.011 0.0 0.0 0.0 C GAS " << k << " " << k << " GAS\n";
  sle << "bonds\n---\nNumber of bonds :          0\n---\n";
  std::ofstream xyz(dir / "w" / (name + ".xyz"));
  xyz << "gas of " << n << " atoms\n";
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  int64_t k = 0;
  for (int64_t i = 0; i < m && k < n; ++i)
    for (int64_t j = 0; j < m && k < n; ++j)
      for (int64_t l = 0; l < m && k < n; ++l, ++k) {
        double x[3];
        const int64_t c[3] = {i, j, l};
        for (int q = 0; q < 3; ++q)
          x[q] = -edge / 2 + (static_cast<double>(c[q]) + 0.5 + jitter(rng)) * step;
        std::snprintf(line, sizeof line, "C %.4f %.4f %.4f\n", x[0], x[1], x[2]);
        xyz << line;
      }
}

void BM_GasSinglePoint(benchmark::State& state) {
  int64_t katoms = state.range(0);
  if (const char* e = std::getenv("QUENDAR_BENCH_GAS_KATOMS")) katoms = std::atoll(e);
  const bool wide = state.range(1) != 0;
  const fs::path dir = fs::temp_directory_path() / ("quendar_gasbench_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "w");
  write_gas(dir, "gas", 1000 * katoms);
  bench::BenchRun r;
  r.work = "ene";
  r.ff = (kSource / "examples" / "ff").string();
  r.structure = "gas";
  // The charges of the field taken as the Coulomb charges: no sums over all pairs.
  std::string donnee = bench::parameter_file(r);
  donnee.insert(donnee.find(" ---- Ewald ----"), "     Electric field charges instead of Coulombic : Yes\n");
  std::ofstream(dir / "donnee") << donnee;
  const int nt = omp_get_num_procs();
  double wall = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (bench::run_program_in(dir, nt, wide) != 0) {
      state.SkipWithError("the run failed");
      break;
    }
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Partage& p = test::test_record();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // The run's energy again from its lists, after the peak is read.
  EnergyEngine engine{p};
  Array<double> x = p.g_x;
  state.counters["atoms"] = static_cast<double>(p.nato);
  state.counters["wide"] = p.wide_pairs ? 1 : 0;
  state.counters["etot"] = evaluate(engine, EnergyFrame{x}, EnergyRequest{}).etot;
  state.counters["run_s"] = wall;
  state.counters["peak_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  state.counters["peak_B_per_atom"] = static_cast<double>(u.ru_maxrss) * 1024.0 / static_cast<double>(p.nato);
  if (!std::getenv("QUENDAR_BENCH_KEEP")) fs::remove_all(dir);
}

BENCHMARK(BM_GasSinglePoint)->Args({100, 0})->Args({100, 1})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
