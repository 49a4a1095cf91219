// What the machine itself allows a parallel pass: the units of arithmetic run on one
// thread, then on all threads in equal fixed shares, then on all threads dealt in
// small units as they come free, in the same iteration so that the three see the same
// machine. On a machine whose cores run at unequal speeds (cores shared with other
// work, or with other virtual machines), the fixed shares wait for the slowest core
// and the dealt units do not: the two efficiencies bound what any pass of the program
// can reach at that moment.
#include <benchmark/benchmark.h>

#include <omp.h>

#include "machine_work.hpp"

namespace {

void BM_machine_ceiling(benchmark::State& state) {
  const int nt = omp_get_max_threads();
  double t1 = 0.0, ts = 0.0, td = 0.0;
  for (auto _ : state) {
    const quendar::bench::MachineTimes t = quendar::bench::machine_times(nt);
    t1 += t.one;
    ts += t.fixed;
    td += t.dealt;
  }
  state.counters["threads"] = nt;
  state.counters["one_thread_ms"] = 1e3 * t1 / static_cast<double>(state.iterations());
  state.counters["static_efficiency"] = t1 / (nt * ts);
  state.counters["dealt_efficiency"] = t1 / (nt * td);
}

}  // namespace

BENCHMARK(BM_machine_ceiling)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
