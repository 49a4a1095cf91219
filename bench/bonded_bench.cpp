// Bonded terms (bonds, angles, impropers, then proper torsions) on copies of
// N-methylacetamide, at one thread and at all threads.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <vector>

#include "energy/molecules.hpp"

namespace quendar::test {
namespace {

// Args: number of molecule copies, thread count (0 = all).
void prepare(Partage& p, benchmark::State& st) {
  const int threads = st.range(1) > 0 ? static_cast<int>(st.range(1)) : omp_get_num_procs();
  set_threads(threads);
  load(p, replicate(nma(), static_cast<int>(st.range(0))));
  st.counters["threads"] = threads;
}

void BM_StiffBonded(benchmark::State& st) {
  Partage& p = test_record();
  Themes t(p);
  prepare(p, st);
  std::vector<double> g(static_cast<size_t>(p.length_optimal) * parallel.nthreads);
  for (auto _ : st) {
    double eb = 0, ea = 0, et = 0;
    enerkb(t.repopt, t.st, t.top, t.bp, t.en, p.g_x.data(), eb, ea, et, g.data());
    benchmark::DoNotOptimize(eb + ea + et);
  }
  const double items = p.nbond + p.nang + (p.ntor(2) - p.ntor(1));
  // Items whose atoms span two threads' blocks run after the parallel part.
  if (p.complement_bond_omp.allocated())
    st.counters["serial_share"] =
        (p.complement_bond_omp(0) + p.complement_angle_omp(0) + p.complement_mtor_omp(0)) / items;
  st.counters["ns_per_term"] = benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_Torsions(benchmark::State& st) {
  Partage& p = test_record();
  const Themes t(p);
  prepare(p, st);
  std::vector<double> g(static_cast<size_t>(p.length_optimal) * parallel.nthreads);
  for (auto _ : st) {
    double et = 0;
    enervt(t.amdopt, t.aopt, t.top, t.st, t.ff, t.en, p.g_x.data(), et, g.data());
    benchmark::DoNotOptimize(et);
  }
  st.counters["ns_per_torsion"] = benchmark::Counter(
      p.ntor(1), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 12 atoms per copy: 1e4 and 1e5 atoms.
BENCHMARK(BM_StiffBonded)->ArgsProduct({{834, 8334}, {1, 0}})->UseRealTime();
BENCHMARK(BM_Torsions)->ArgsProduct({{834, 8334}, {1, 0}})->UseRealTime();

}  // namespace
}  // namespace quendar::test
