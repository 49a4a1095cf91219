// Full polarizable evaluation (fixed-charge field, dipole solve, energy and
// gradient) of a water cluster by the direct all-pairs method, the all-pairs dipole
// field alone, the passes of the field of the charges alone, and the polarization
// gradient over the pair lists at fixed dipoles. The default run takes 216 waters;
// the 3000-water cluster is the named benchmark BM_PolarizationWater3000.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "energy/plan.hpp"
#include "ewald/defper.hpp"
#include "ewald/dipole_field.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/polar_system.hpp"

using namespace quendar;
using namespace quendar::test;

namespace {

// Waters on a cubic grid of 3.1 Å, orientations varied from site to site.
System water_cluster(int nmol) {
  System s;
  const int side = static_cast<int>(std::ceil(std::cbrt(nmol)));
  for (int m = 0; m < nmol; ++m) {
    const double ox = 3.1 * (m % side), oy = 3.1 * ((m / side) % side), oz = 3.1 * (m / (side * side));
    const double t = 0.7 * m, u = 1.3 * m;
    s.atoms.push_back({ox, oy, oz, -0.82, 1.2, 1});
    s.atoms.push_back({ox + 0.96 * std::cos(t), oy + 0.96 * std::sin(t), oz, 0.41, 0.3, 2});
    s.atoms.push_back({ox - 0.3 * std::cos(t), oy + 0.2, oz + 0.9 * std::cos(u), 0.41, 0.3, 2});
    const int o = 3 * m + 1;
    s.excl.push_back({o, o + 1});
    s.excl.push_back({o, o + 2});
    s.excl.push_back({o + 1, o + 2});
  }
  s.pmax1 = 0.6;
  s.pmax2 = 0.25;
  s.rlist = 9.0;
  return s;
}

// The benchmark's simulation record.
Partage& record() {
  static Partage st;
  return st;
}

void run_full(benchmark::State& state, int nmol) {
  System s = water_cluster(nmol);
  threads(omp_get_max_threads());
  Partage& st = record();
  load(st, s);
  st.nconmu = 4;  // 1e-4 D, a production tolerance
  auto x = coords(st, s);
  std::vector<double> g;
  double sweeps = 0, evals = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(energy_full(st, x.data(), &g));
    sweeps += st.optind_iter;
    evals += 1;
  }
  state.counters["sweeps/eval"] = sweeps / evals;
  state.counters["atoms"] = static_cast<double>(s.atoms.size());
}

void BM_PolarizationWater(benchmark::State& state) { run_full(state, static_cast<int>(state.range(0))); }
BENCHMARK(BM_PolarizationWater)->Arg(216)->Unit(benchmark::kMillisecond);

void BM_PolarizationWater3000(benchmark::State& state) { run_full(state, 3000); }
BENCHMARK(BM_PolarizationWater3000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One all-pairs dipole-field sweep (mode 1): pairs per second.
void BM_AllPairsDipoleField(benchmark::State& state) {
  System s = water_cluster(static_cast<int>(state.range(0)));
  threads(omp_get_max_threads());
  Partage& p = record();
  Themes t(p);
  load(p, s);
  auto x = coords(p, s);
  p.nvarc_optimal = p.length_optimal;
  const int n = p.nagroua;
  std::vector<double> pm1(p.length_optimal + 4, 0.01), f(static_cast<size_t>(p.length_optimal) * parallel.nthreads);
  for (auto _ : state) {
    std::fill(f.begin(), f.end(), 0.0);
    mind2(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, 1, n, x.data(), 1, p.nsize_stor1.data(), nullptr,
          pm1.data() + 4, f.data());
    benchmark::ClobberMemory();
  }
  const double pairs = 0.5 * n * (n - 1.0);
  state.counters["pairs/s"] = benchmark::Counter(pairs * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AllPairsDipoleField)->Arg(216)->Arg(3000)->Unit(benchmark::kMillisecond);

// The polarization gradient at fixed dipoles over the pair lists of 3000 waters
// (lists to 9 Å): the short level (damped and switched charge-field rows, damped and
// switched dipole rows) or the Ewald real space (damped rows and the screened pairs of
// every row to the 9 Å cut-off), on 1 and 8 threads. The dipoles are not solved: the
// pass alone is timed.
void BM_PolarizationGradient(benchmark::State& state) {
  const bool ewald = state.range(0) == 1;
  threads(static_cast<int>(state.range(1)));
  System s = water_cluster(3000);
  Partage& p = record();
  Themes t(p);
  load(p, s);
  auto x = coords(p, s);
  charged_sites(p, x.data());
  ewald_constants(0.35, p);
  p.rlimg2 = 9.0;
  p.rswap = 6.0;
  p.modlong = ewald ? LongRange::ewald : LongRange::all_pairs;
  for (int k = 1; k <= 3 * p.nagroua; ++k) p.p1(k) = 0.05 * std::sin(0.37 * k);
  const int nt = std::max(parallel.nthreads, 1);
  std::vector<double> cols(static_cast<size_t>(p.length_optimal) * nt);
  for (auto _ : state) {
    std::fill(cols.begin(), cols.end(), 0.0);
    double ep = 0.0, eq = 0.0, eh = 0.0, vir = 0.0;
    if (ewald)
      enepol2(long_range_field(p.modlong), t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, t.pol, t.en,
              x.data(), v1(p.e), v1(p.p1), v1(p.p2), eq, eh, ep, vir, cols.data(), p.gr1, p.gr2, t.tr, t.fs);
    else
      enepol1(t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, x.data(), v1(p.e), v1(p.p1), v1(p.p2), ep, vir,
              cols.data(), p.gr1, p.gr2);
    benchmark::DoNotOptimize(cols.data());
    benchmark::DoNotOptimize(vir);
  }
  state.counters["atoms"] = static_cast<double>(s.atoms.size());
}
BENCHMARK(BM_PolarizationGradient)
    ->ArgNames({"ewald", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The field of the charges at the sites of the 3000-water cluster, one pass alone: 0 the
// all-pairs method with the damping of the first shell, 1 the short range of the split
// (switched off at 4 Å, its shell 2 to 4.3 Å) with its damping, 2 the real-space Ewald
// field over the 9 Å list with its damping.
void BM_ChargeField(benchmark::State& state) {
  const int pass = static_cast<int>(state.range(0));
  System s = water_cluster(3000);
  s.r2 = 4.0;
  threads(omp_get_max_threads());
  Partage& p = record();
  Themes t(p);
  load(p, s);
  p.rswap = 4.0;
  p.rlimg2 = 9.0;
  ewald_constants(0.35, p);
  auto x = coords(p, s);
  charged_sites(p, x.data());
  std::vector<double> f(static_cast<size_t>(p.length_optimal));
  for (auto _ : state) {
    if (pass == 0) full_charge_field(Themes(p), x.data(), f.data());
    if (pass == 1) electric_field(t.eopt, t.ff, t.ff, t.st, t.chk, t.ls, t.pol, true, x.data(), f.data());
    if (pass == 2) enepere(t.eopt, t.ff, t.st, t.chk, t.ls, t.en, p.nagroua, x.data(), f.data());
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = parallel.nthreads;
}
BENCHMARK(BM_ChargeField)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
