// Build and order the pair lists of periodic water boxes of 3e4 and 3e5 atoms, and the
// build of a 31,944-atom box with every list radius at 9 Å, at 1 and 8 threads (CPU
// time of all threads); the memory of that box's atom lists (words listed, capacity,
// count tables) in MB.
#include <benchmark/benchmark.h>

#include <omp.h>
#include <sys/resource.h>

#include "core_scaling.hpp"
#include "lists/list_driver.hpp"
#include "state/partage.hpp"
#include "water_box.hpp"

using namespace quendar;
using bench::water_box;

namespace {

int64_t listed_pairs(const Partage& s) {
  int64_t n = 0;
  for (int32_t i = 1; i <= s.nato; ++i) n += s.nlimitv(4, i) + s.nlimite(4, i) + s.nlimita(4, i);
  return n;
}

void BM_build(benchmark::State& st) {
  Partage& s = test::test_record();
  water_box(s, static_cast<int32_t>(st.range(0)) / 3);
  for (auto _ : st) rordre(s, true, s.g_x);
  st.counters["per_atom"] = benchmark::Counter(static_cast<double>(s.nato),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

void BM_build_9A(benchmark::State& st) {
  Partage& s = test::test_record();
  omp_set_num_threads(static_cast<int>(st.range(1)));
  water_box(s, static_cast<int32_t>(st.range(0)) / 3, {9.0, 9.0, 9.0});
  for (auto _ : st) rordre(s, true, s.g_x);
  omp_set_num_threads(omp_get_num_procs());
  st.counters["threads"] = static_cast<double>(st.range(1));
  st.counters["pairs"] = static_cast<double>(listed_pairs(s));
  st.counters["per_atom"] = benchmark::Counter(static_cast<double>(s.nato),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

// The build's efficiency against the cores it really ran on (core_scaling.hpp): one
// thread's build on each core in turn, on a record set up for one thread, then the
// team's build (the second of two, its team awake) in the same iteration.
void BM_build_core_scaling_9A(benchmark::State& st) {
  Partage& s = test::test_record();
  const int nt = omp_get_num_procs();
  const int32_t nmol = static_cast<int32_t>(st.range(0)) / 3;
  omp_set_num_threads(1);
  water_box(s, nmol, {9.0, 9.0, 9.0});
  static Partage one;
  one = s;
  omp_set_num_threads(nt);
  water_box(s, nmol, {9.0, 9.0, 9.0});
  auto build = [](Partage& p, int n) { return bench::team_seconds(n, [&] { rordre(p, true, p.g_x); }); };
  bench::core_scaling(
      st, nt, [&] { return build(one, 1); }, [&] { return build(s, nt); });
  omp_set_num_threads(nt);
}

void BM_list_memory(benchmark::State& st) {
  Partage& s = test::test_record();
  for (auto _ : st) water_box(s, static_cast<int32_t>(st.range(0)) / 3, {9.0, 9.0, 9.0});
  const double mb = 1.0 / (1024.0 * 1024.0);
  // One word per listed pair; a dipole row that shares the van der Waals row counts once.
  double words = 0.0;
  for (int32_t i = 1; i <= s.nato; ++i) {
    const bool shared = s.pol_in_vdw && s.pol_shared(i) != 0;
    words += s.nlimitv(s.maxdom, i) + s.nlimite(s.maxdom, i) + (shared ? 0 : s.nlimita(s.maxdom, i));
  }
  const double capacity = static_cast<double>(s.nbvdw.size() + s.nbvdwe.size() + s.nbalpha.size());
  const double tables = static_cast<double>(s.nlimitv.size() + s.nlimite.size() + s.nlimita.size()) * 4.0 +
                        static_cast<double>(s.nlimitv_index.size() + s.nlimite_index.size() +
                                            s.nlimita_index.size()) * 8.0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  st.counters["listed_MB"] = 4.0 * words * mb;
  st.counters["capacity_MB"] = 4.0 * capacity * mb;
  st.counters["tables_MB"] = tables * mb;
  st.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_order(benchmark::State& st) {
  Partage& s = test::test_record();
  water_box(s, static_cast<int32_t>(st.range(0)) / 3);
  const double pairs = static_cast<double>(listed_pairs(s));
  for (auto _ : st) rordre(s, false, s.g_x);
  st.counters["pairs"] = pairs;
  st.counters["per_pair"] =
      benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_build)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond)->UseRealTime();
// CPU time of the whole process, all threads: against the one-thread figure it shows
// the work the threads add (the wall time shows what they wait).
BENCHMARK(BM_build_9A)
    ->Args({31944, 1})
    ->Args({31944, 8})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_build_core_scaling_9A)->Arg(31944)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_list_memory)->Arg(31944)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_order)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond)->UseRealTime();
