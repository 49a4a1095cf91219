// Build and order the pair lists of periodic water boxes of 3e4 and 3e5 atoms.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <random>

#include "lists/box.hpp"
#include "lists/list_driver.hpp"
#include "state/global_vars.hpp"
#include "state/memory.hpp"
#include "state/parallel.hpp"
#include "state/partage.hpp"
#include "support/list_arrays.hpp"

using namespace quendar;

namespace {

// Water at 0.1 atoms per cubic Å: molecules (O, H, H) on random sites of a periodic cube.
void water_box(int32_t nmol) {
  partage = Partage{};
  global_vars = GlobalVars{};
  malloc_mod = MallocMod{};
  parallel = Parallel{};
  parallel.nlproc = 1;
  parallel.nrampi = 0;
  parallel.nthreads = omp_get_max_threads();
  parallel.cthreads = parallel.nthreads > 1;
  auto& s = partage;
  const int32_t n = 3 * nmol;
  const double L = std::cbrt(n / 0.1);
  s.nato = s.natc = s.ntot_part = n;
  s.ntot_partc = s.nvarc = 3 * n;
  global_vars.gbl_nato = global_vars.gbl_natc = global_vars.gbl_ntot_part = n;
  global_vars.gbl_ntot_partc = 3 * n;
  s.cbox = true;
  s.dlx = s.dly = s.dlz = L;
  s.g_x.allocate(Range(3 * n));
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (int32_t m = 0; m < nmol; ++m) {
    const double c[3] = {u(gen) * L, u(gen) * L, u(gen) * L};
    for (int32_t a = 0; a < 3; ++a)
      for (int32_t j = 0; j < 3; ++j) s.g_x(9 * m + 3 * a + 1 + j) = c[j] + (a == 0 ? 0.0 : 1.8 * u(gen));
  }
  test::allocate_list_arrays(n, nmol, 2);
  for (int32_t i = 1; i <= n; ++i) {
    const bool oxy = (i - 1) % 3 == 0;
    s.ntype(i) = oxy ? 10 : 1;
    s.matom(i) = oxy ? 8 : 1;
    s.cmatom(i) = oxy ? 16.0 : 1.0;
    s.nmpol(i) = oxy ? 1 : 0;
    s.npera(i) = oxy;
    s.nepol(i) = s.npere(i) = 1;
    const int32_t first = i - (i - 1) % 3;
    int32_t k = 0;
    for (int32_t j = first; j < first + 3; ++j)
      if (j != i) {
        ++k;
        s.naexcv(k, i) = s.naexca(k, i) = s.naexce_abs(k, i) = j;
      }
    s.nmexcv(i) = s.nmexca(i) = s.nmexce(i) = 2;
  }
  s.nagroua = s.nagrouc = nmol;
  s.rpol1 = 3.5;
  s.rpol3 = 3.0;
  s.rlimg2 = 9.0;
  s.rdamp = 2.5;
  s.rclh = 0.5;
  s.rdom = 2.0;
  s.modlong = 3;
  s.clim1 = true;
  s.cstnew = true;
  s.cfirst = true;
  defmur(true, s.g_x);
  rordre(true, s.g_x);
  s.cfirst = false;
}

int64_t listed_pairs() {
  auto& s = partage;
  int64_t n = 0;
  for (int32_t i = 1; i <= s.nato; ++i) n += s.nlimitv(4, i) + s.nlimite(4, i) + s.nlimita(4, i);
  return n;
}

void BM_build(benchmark::State& st) {
  water_box(static_cast<int32_t>(st.range(0)) / 3);
  for (auto _ : st) rordre(true, partage.g_x);
  st.counters["per_atom"] = benchmark::Counter(static_cast<double>(partage.nato),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

void BM_order(benchmark::State& st) {
  water_box(static_cast<int32_t>(st.range(0)) / 3);
  const double pairs = static_cast<double>(listed_pairs());
  for (auto _ : st) rordre(false, partage.g_x);
  st.counters["pairs"] = pairs;
  st.counters["per_pair"] =
      benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_build)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_order)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond)->UseRealTime();
