// What the machine itself allows a parallel pass: a fixed amount of pure arithmetic
// (exponentials and square roots over a small array that stays in the first-level
// cache) run on one thread, then on all threads in equal fixed shares, then on all
// threads dealt in small units as they come free, in the same iteration so that the
// three see the same machine. On a machine whose cores run at unequal speeds (cores
// shared with other work, or with other virtual machines), the fixed shares wait for
// the slowest core and the dealt units do not: the two efficiencies bound what any
// pass of the program can reach at that moment.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <vector>

#include "base/work_units.hpp"

namespace {

// One unit of arithmetic: about 0.3 ms on one core.
double unit_work(int32_t u) {
  thread_local std::vector<double> a(1024, 1.0), b(1024);
  double s = 0.0;
  for (int r = 0; r < 100; ++r) {
    for (int i = 0; i < 1024; ++i) b[i] = std::exp(-a[i]) * std::sqrt(a[i] + (u + r) * 1e-9);
    s += b[r % 1024];
  }
  return s;
}

void BM_machine_ceiling(benchmark::State& state) {
  const int nt = omp_get_max_threads();
  const int32_t nunit = 64 * nt;
  std::vector<double> sums(static_cast<size_t>(nunit));
  double t1 = 0.0, ts = 0.0, td = 0.0;
  quendar::UnitDealer dealer;
  for (auto _ : state) {
    double t0 = omp_get_wtime();
    for (int32_t u = 0; u < nunit; ++u) sums[static_cast<size_t>(u)] = unit_work(u);
    t1 += omp_get_wtime() - t0;
    t0 = omp_get_wtime();
#pragma omp parallel for num_threads(nt) schedule(static)
    for (int32_t u = 0; u < nunit; ++u) sums[static_cast<size_t>(u)] = unit_work(u);
    ts += omp_get_wtime() - t0;
    t0 = omp_get_wtime();
    dealer.reset(nunit);
#pragma omp parallel num_threads(nt)
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) sums[static_cast<size_t>(u)] = unit_work(u);
    td += omp_get_wtime() - t0;
    benchmark::DoNotOptimize(sums.data());
  }
  state.counters["threads"] = nt;
  state.counters["one_thread_ms"] = 1e3 * t1 / static_cast<double>(state.iterations());
  state.counters["static_efficiency"] = t1 / (nt * ts);
  state.counters["dealt_efficiency"] = t1 / (nt * td);
}

}  // namespace

BENCHMARK(BM_machine_ceiling)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
