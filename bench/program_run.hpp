// Running the program inside a benchmark: its parameter file in a scratch directory,
// the tests' record, and steps of the dynamics loop timed by hand after the run.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "driver/quendar_main.hpp"
#include "dynamics/bookkeeping.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/propagate.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"

namespace quendar::bench {

// Runs the program on the parameter file "donnee" of dir at nt threads, on a fresh
// tests' record (its atom lists in the wide form when wide_pairs, whatever the size),
// and returns its exit status; the working directory is restored.
inline int run_program_in(const std::filesystem::path& dir, int nt, bool wide_pairs = false) {
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  omp_set_num_threads(nt);
  std::string a0 = "quendar", a1 = "donnee";
  char* argv[] = {a0.data(), a1.data(), nullptr};
  test::test_record() = Partage{};
  test::test_record().wide_pairs_asked = wide_pairs;
  io::reset_units();
  const int status = quendar_run(test::test_record(), 2, argv);
  std::filesystem::current_path(old);
  return status;
}

struct TimedSteps {
  double wall = 0.0;  // seconds
  int64_t steps = 0;
};

// One dynamics step (the integrator and its bookkeeping) per benchmark iteration.
inline TimedSteps timed_steps(benchmark::State& state, Partage& p) {
  int32_t nde = 0;
  double wall = 0.0;
  int64_t steps = 0;
  const Themes t(p);
  Integrator in(p, run_plan(t.fopt, t.eopt));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    in.step(p.g_x, p.g_pt, p.epot, p.t);
    etotdyn(BookkeepingView(t), in, nde, p.g_x, p.g_pt);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++steps;
    benchmark::DoNotOptimize(p.etots);
  }
  return {wall, steps};
}

}  // namespace quendar::bench
