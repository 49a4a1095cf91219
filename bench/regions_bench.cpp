// What a parallel region costs, and how long a cheap loop must be before a team pays:
// the numbers behind team_for's grain (base/blocks.hpp). Run the benchmark under the
// wait setting to measure (OMP_WAIT_POLICY, GOMP_SPINCOUNT), idle or beside a load.
//
// BM_EmptyRegion/threads: back-to-back empty regions of a team (µs per region).
// BM_RegionAfterPause/threads/pause_us: one empty region after the calling thread has
// worked alone for pause_us µs, as between the phases of an evaluation: the team's
// threads have gone to sleep or are still spinning, as the wait setting decides.
// BM_CheapLoop/n/threads: y[i] += a x[i] over n doubles, split in static blocks over
// the team (ns per iteration); the grain is the n per thread at which a further
// thread stops paying.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <chrono>
#include <vector>

namespace {

void BM_EmptyRegion(benchmark::State& state) {
  const int nt = static_cast<int>(state.range(0));
  int sink = 0;
  for (auto _ : state) {
#pragma omp parallel num_threads(nt)
    {
      if (omp_get_thread_num() == 0) sink += 1;
    }
  }
  benchmark::DoNotOptimize(sink);
  state.counters["s_per_region"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmptyRegion)->DenseRange(1, 4)->Arg(8)->Arg(15)->ArgName("threads")->UseRealTime();

void BM_RegionAfterPause(benchmark::State& state) {
  const int nt = static_cast<int>(state.range(0));
  const auto pause = std::chrono::microseconds(state.range(1));
  int sink = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
    }
    state.ResumeTiming();
#pragma omp parallel num_threads(nt)
    {
      if (omp_get_thread_num() == 0) sink += 1;
    }
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_RegionAfterPause)
    ->ArgsProduct({{2, 4, 8, 15}, {10, 100, 1000}})
    ->ArgNames({"threads", "pause_us"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_CheapLoop(benchmark::State& state) {
  const int64_t n = state.range(0);
  const int nt = static_cast<int>(state.range(1));
  std::vector<double> x(static_cast<size_t>(n), 1.0), y(static_cast<size_t>(n), 0.0);
  double* px = x.data();
  double* py = y.data();
  for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t i = 0; i < n; ++i) py[i] += 1e-9 * px[i];
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_iteration"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(n) * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheapLoop)
    ->ArgsProduct({{1024, 4096, 16384, 65536, 262144}, {1, 2, 4, 8, 15}})
    ->ArgNames({"n", "threads"})
    ->UseRealTime();

}  // namespace
