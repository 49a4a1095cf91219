// Short-range Coulomb + dispersion and the exponential repulsion over the pair lists
// of periodic water boxes of 3e4 and 3e5 atoms, at one thread and at all threads, and
// the whole pair pass (repulsion, Coulomb and dispersion) of a 31,944-atom box with
// every term cut off at 9 Å, as two passes and as the fused pass.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "nonbonded/coulomb_dispersion.hpp"
#include "nonbonded/repulsion.hpp"
#include "state/partage.hpp"
#include "core_scaling.hpp"
#include "machine_work.hpp"
#include "water_box.hpp"

using namespace quendar;

namespace {

// The benchmark's simulation record.
Partage& record() {
  static Partage st;
  return st;
}

// Builds the box once per size: lists to 6 Å (shell 1 from the 4 Å repulsion
// cut-off) or, with cut = 9, every term to 9 Å; water charges, O/H dispersion and
// repulsion parameters.
void prepare(int32_t natoms, double cut = 6.0) {
  static int32_t built = 0;
  static double built_cut = 0.0;
  if (built == natoms && built_cut == cut) return;
  Partage& p = record();
  p = Partage{};
  if (cut == 6.0)
    bench::water_box(p, natoms / 3, {6.0, 4.0, 6.0});
  else
    bench::water_box(p, natoms / 3, {cut, cut, cut});
  built = natoms;
  built_cut = cut;
  test::water_pair_terms(p, cut);
}

int64_t pairs_in(int32_t row) {
  const Partage& p = record();
  int64_t n = 0;
  for (int32_t i = 1; i <= p.nato; ++i) n += p.nlimitv(row, i);
  return n;
}

template <class Term>
void run(benchmark::State& st, int32_t row, Term term, double cut = 6.0) {
  prepare(static_cast<int32_t>(st.range(0)), cut);
  const int32_t nt = st.range(1) == 0 ? omp_get_max_threads() : static_cast<int32_t>(st.range(1));
  parallel.nthreads = nt;
  parallel.cthreads = nt > 1;
  Partage& p = record();
  Themes t(p);
  std::vector<double> gr(static_cast<size_t>(p.length_optimal) * nt, 0.0);
  const double pairs = static_cast<double>(pairs_in(row));
  for (auto _ : st) {
    double e1 = 0.0, e2 = 0.0, v = 0.0;
    term(t, p.g_x.data(), e1, e2, v, gr.data());
    benchmark::DoNotOptimize(e1);
  }
  st.counters["threads"] = nt;
  st.counters["pairs"] = pairs;
  st.counters["ns_per_pair"] = benchmark::Counter(
      pairs * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_enevdwc(benchmark::State& st) {
  run(st, 2, [](Themes& t, const double* x, double& eq, double& ed, double& v, double* gr) {
    enevdwc(t.eopt, t.ff, t.st, t.top, t.ls, t.dom, t.nb, x, eq, ed, v, gr);
  });
}

void BM_erepd(benchmark::State& st) {
  run(st, 1, [](Themes& t, const double* x, double& er, double& ec, double& v, double* gr) {
    erepd_setup(t.copt, t.ff, t.st, t.chk, t.nb);
    erepd(t.eopt, t.copt, t.run, t.ff, t.st, t.chk, t.ls, t.dom, t.en, t.nb, x, er, ec, v, gr, t.st.gr1);
  });
}

// Repulsion, then Coulomb + dispersion, every term to 9 Å, as two passes (the pair
// work of the two-level evaluation): the time per pair of the Coulomb row (which
// holds the repulsion pairs too).
void BM_pair_pass_9A(benchmark::State& st) {
  run(
      st, 2,
      [](Themes& t, const double* x, double& e1, double& e2, double& v, double* gr) {
        erepd_setup(t.copt, t.ff, t.st, t.chk, t.nb);
        double ec = 0.0;
        erepd(t.eopt, t.copt, t.run, t.ff, t.st, t.chk, t.ls, t.dom, t.en, t.nb, x, e1, ec, v, gr, t.st.gr1);
        enevdwc(t.eopt, t.ff, t.st, t.top, t.ls, t.dom, t.nb, x, e1, e2, v, gr);
      },
      9.0);
}

// The same terms in the fused pass (third argument 1: with energies, 0: gradient
// only, 2: with energies and the row plan made again at every call, as on the first
// pass after a list rebuild), every term to 9 Å: the time per pair of the Coulomb row.
void BM_fused_pass_9A(benchmark::State& st) {
  const bool energy = st.range(2) != 0, replan = st.range(2) == 2;
  run(
      st, 2,
      [energy, replan](Themes& t, const double* x, double& e1, double& e2, double& v, double* gr) {
        erepd_setup(t.copt, t.ff, t.st, t.chk, t.nb);
        if (replan) ++t.ls.list_generation;
        double ec = 0.0, vcd = 0.0;
        erep_vdwc(t.eopt, t.copt, t.run, t.ff, t.st, t.top, t.chk, t.ls, t.dom, t.en, t.nb, x, energy, e1, ec, v,
                  e1, e2, vcd, gr, t.st.gr1);
      },
      9.0);
}

// Seconds of one fused pass (gradient only) of record p by a team of n threads.
double fused_pass_seconds(Partage& p, int32_t n, double* gr) {
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
  Themes t(p);
  erepd_setup(t.copt, t.ff, t.st, t.chk, t.nb);
  double e1 = 0.0, e2 = 0.0, ec = 0.0, v = 0.0, vcd = 0.0;
  const double t0 = omp_get_wtime();
  erep_vdwc(t.eopt, t.copt, t.run, t.ff, t.st, t.top, t.chk, t.ls, t.dom, t.en, t.nb, p.g_x.data(), false, e1, ec,
            v, e1, e2, vcd, gr, t.st.gr1);
  return omp_get_wtime() - t0;
}

// The 9 Å box on two records, each keeping the row plan of its own team: a copy for
// one thread and the benchmark's own for the whole team, with one gradient column per
// thread; each has made one pass.
struct TwoTeams {
  int32_t nt;
  Partage& one;
  Partage& all;
  std::vector<double> gr;
  double pass_one() { return fused_pass_seconds(one, 1, gr.data()); }
  double pass_all() { return fused_pass_seconds(all, nt, gr.data()); }
};
TwoTeams two_teams() {
  prepare(31944, 9.0);
  static Partage one;
  one = record();
  TwoTeams t{omp_get_max_threads(), one, record(), {}};
  t.gr.assign(static_cast<size_t>(t.all.length_optimal) * t.nt, 0.0);
  t.pass_one();
  t.pass_all();
  return t;
}

// The parallel efficiency of the fused pass (gradient only, every term to 9 Å) with
// the one-thread and all-thread times taken in the same iteration, beside the units
// of pure arithmetic of the machine ceiling: on a machine whose cores run at unequal
// speeds from moment to moment, the pass's efficiency is read against what the
// machine allowed at that moment. The two thread counts run on copies of the record,
// each keeping the row plan of its own team. The all-thread pass runs twice: straight
// after the one-thread pass, its threads asleep by then (their wake-up is part of its
// time), and at once again with the team awake, as when the pass follows the other
// parallel terms of an evaluation (and as the machine's dealt units run).
void BM_fused_pass_scaling_9A(benchmark::State& st) {
  TwoTeams t = two_teams();
  const int32_t nt = t.nt;
  double t1 = 0.0, tn = 0.0, ta = 0.0, m1 = 0.0, md = 0.0;
  for (auto _ : st) {
    t1 += t.pass_one();
    tn += t.pass_all();
    ta += t.pass_all();
    const bench::MachineTimes m = bench::machine_times(nt);
    m1 += m.one;
    md += m.dealt;
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["threads"] = nt;
  st.counters["one_thread_ms"] = 1e3 * t1 / n;
  st.counters["all_threads_ms"] = 1e3 * tn / n;
  st.counters["efficiency"] = t1 / (nt * tn);
  st.counters["awake_ms"] = 1e3 * ta / n;
  st.counters["awake_efficiency"] = t1 / (nt * ta);
  st.counters["machine_dealt_efficiency"] = m1 / (nt * md);
}

// The fused pass's efficiency against the cores it really ran on (core_scaling.hpp).
void BM_fused_pass_core_scaling_9A(benchmark::State& st) {
  TwoTeams t = two_teams();
  bench::core_scaling(
      st, t.nt, [&] { return t.pass_one(); }, [&] { return t.pass_all(); });
}

// Repulsion (4 Å) then Coulomb + dispersion (6 Å) as two passes, against the fused
// pass with energies (third argument 1) and gradient only (0): per Coulomb pair.
void BM_pair_pass_6A(benchmark::State& st) {
  const int64_t mode = st.range(2);
  run(st, 2, [mode](Themes& t, const double* x, double& e1, double& e2, double& v, double* gr) {
    erepd_setup(t.copt, t.ff, t.st, t.chk, t.nb);
    double ec = 0.0, vcd = 0.0;
    if (mode == 2) {
      erepd(t.eopt, t.copt, t.run, t.ff, t.st, t.chk, t.ls, t.dom, t.en, t.nb, x, e1, ec, v, gr, t.st.gr1);
      enevdwc(t.eopt, t.ff, t.st, t.top, t.ls, t.dom, t.nb, x, e1, e2, v, gr);
    } else {
      erep_vdwc(t.eopt, t.copt, t.run, t.ff, t.st, t.top, t.chk, t.ls, t.dom, t.en, t.nb, x, mode == 1, e1, ec, v,
                e1, e2, vcd, gr, t.st.gr1);
    }
  });
}

// Second argument: threads, 0 = all.
void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {30000, 300000})
    for (int64_t t : {1, 0}) b->Args({n, t});
}

}  // namespace

BENCHMARK(BM_enevdwc)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_erepd)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pair_pass_9A)->Args({31944, 1})->Args({31944, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fused_pass_9A)
    ->Args({31944, 1, 1})
    ->Args({31944, 1, 0})
    ->Args({31944, 1, 2})
    ->Args({31944, 8, 1})
    ->Args({31944, 8, 0})
    ->Args({31944, 8, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_fused_pass_scaling_9A)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_fused_pass_core_scaling_9A)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
// Third argument: 2 the two passes, 1 fused with energies, 0 fused gradient only.
BENCHMARK(BM_pair_pass_6A)
    ->Args({30000, 1, 2})
    ->Args({30000, 1, 1})
    ->Args({30000, 1, 0})
    ->Args({30000, 8, 2})
    ->Args({30000, 8, 1})
    ->Args({30000, 8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
