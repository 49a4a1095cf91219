// What the machine itself allows a parallel pass: the units of arithmetic run on one
// thread, then on all threads in equal fixed shares, then on all threads dealt in
// small units as they come free, in the same iteration so that the three see the same
// machine. On a machine whose cores run at unequal speeds (cores shared with other
// work, or with other virtual machines), the fixed shares wait for the slowest core
// and the dealt units do not: the two efficiencies bound what any pass of the program
// can reach at that moment.
//
// BM_machine_capacity/kind/threads: the capacity efficiency (core_scaling.hpp) that a
// team of 8 or 15 reaches on work that only the machine limits, the figure to read
// beside the capacity efficiency of the program's own passes in the same minutes: kind
// 0 the scalar arithmetic above, kind 1 vector arithmetic (vector_unit_work), kind 2
// the reading of 256 MB (stream_unit_work). The same 512 units run on one thread on
// each core in turn, then dealt to the team. Where the host's virtual cores
// share their physical cores' vector units, or its memory, with one another, the
// team's cores run slower together than each ran alone, and kinds 1 and 2 show by how
// much.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <vector>

#include "base/work_units.hpp"
#include "core_scaling.hpp"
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

void BM_machine_capacity(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int nt = static_cast<int>(state.range(1));
  constexpr int32_t nunit = 512;
  const std::vector<double> big(kind == 2 ? size_t{32} << 20 : 0, 1.0);
  std::vector<double> sums(static_cast<size_t>(nunit));
  auto unit = [&](int32_t u) {
    sums[static_cast<size_t>(u)] = kind == 0   ? quendar::bench::unit_work(u)
                                   : kind == 1 ? quendar::bench::vector_unit_work(u)
                                               : quendar::bench::stream_unit_work(big, u, nunit);
  };
  auto one = [&] {
    const double t0 = omp_get_wtime();
    for (int32_t u = 0; u < nunit; ++u) unit(u);
    return omp_get_wtime() - t0;
  };
  auto team = [&] {
    quendar::UnitDealer dealer(nunit);
    const double t0 = omp_get_wtime();
#pragma omp parallel num_threads(nt)
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) unit(u);
    return omp_get_wtime() - t0;
  };
  quendar::bench::core_scaling(state, nt, one, team);
  benchmark::DoNotOptimize(sums.data());
}

}  // namespace

BENCHMARK(BM_machine_capacity)
    ->ArgNames({"kind", "threads"})
    ->ArgsProduct({{0, 1, 2}, {8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_machine_ceiling)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
