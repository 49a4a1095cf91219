// Set-up cost of the topology builders on water boxes and on a solvated chain
// molecule, to show that it grows linearly with the number of atoms.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/parallel.hpp"
#include "state/partage.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {
namespace {

// nwat waters (atoms first, no O-H bonds in the bond list, as the connectivity
// reader stores them) after an optional solute chain of nsolute atoms with a methyl
// branch every fourth atom.
Array<double> system(Partage& s, int32_t nwat, int32_t nsolute) {
  s = Partage{};
  const int32_t n = nsolute + 3 * nwat;
  s.nato = s.natc = s.ntot_part = n;
  s.maxat = s.maxent = n;
  s.mbond.allocate(Range(1, 2), Range(0, std::max(2 * nsolute, 1)));
  s.list_stretch.allocate(Range(0, 6), Range(1, n));
  int32_t nb = 0;
  auto bond = [&](int32_t p, int32_t q) {
    s.mbond(1, ++nb) = p;
    s.mbond(2, nb) = q;
    s.list_stretch(++s.list_stretch(0, p), p) = nb;
    s.list_stretch(++s.list_stretch(0, q), q) = nb;
  };
  for (int32_t a = 2; a <= nsolute; ++a) bond(a % 4 == 0 ? a - 2 : a - 1, a);
  s.nbond = nb;
  s.mtor.allocate(Range(1, 4), Range(0, 4 * nb + 4));
  s.maxtor = 4 * nb + 4;
  s.chtype.allocate(Range(0, n));
  s.ntype.allocate(Range(0, n));
  s.matom.allocate(Range(0, n));
  s.neq2.allocate(Range(0, n));
  s.npera.allocate(Range(1, n));
  s.npere.allocate(Range(0, n));
  s.ntype_owat = 10;
  s.ntype_hwat = 21;
  for (int32_t a = 0; a <= n; ++a) {
    s.chtype(a) = "C   ";
    s.ntype(a) = a <= nsolute ? 1 : (a - nsolute) % 3 == 1 ? 10 : 21;
    s.neq2(a) = a;
  }
  s.maxmol = nwat + 1;
  s.molh.allocate(Range(1, 8 * s.maxmol));
  s.molh_alc.allocate(Range(1, s.maxmol));
  s.nwi = 1;
  s.nwf = nwat;
  for (int32_t g = 1; g <= nwat; ++g)
    for (int k = 1; k <= 3; ++k) s.molh(8 * g - 8 + k) = nsolute + 3 * g - 3 + k;
  s.call_water = nsolute == 0;
  s.maxexc = s.call_water ? 3 : 50;  // as the structure reader sizes the exclusion lists
  s.natet.allocate(Range(0, n));
  s.nnate = 0;
  Array<double> x(Range(1, 3 * n));
  for (int32_t i = 1; i <= 3 * n; ++i) x(i) = 0.37 * (i % 1000);
  return x;
}

void setup(benchmark::State& st, int32_t nwat, int32_t nsolute) {
  // A run sets a structure up once, on memory it has not touched before. A fixed
  // mapping threshold keeps the heap from recycling the tables of the previous
  // iteration, which it would do below 32 MiB only, i.e. for the small systems.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  parallel.nthreads = 4;
  parallel.cthreads = true;
  auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  const Themes t(p);
  for (auto _ : st) {
    st.PauseTiming();
    Array<double> x = system(p, nwat, nsolute);
    st.ResumeTiming();
    defang(t.aopt, t.cnt, t.arr, t.con, t.top);
    deftor(t.cnt, t.arr, t.con, t.top);
    defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
    reordering_bond_angle_imp_omp(t.cnt, t.con, t.top);
    nbat(t.eopt, t.cnt, t.arr, t.con, t.spec, t.sc, t.grp, t.top, x);
    benchmark::DoNotOptimize(p.nmexcv.data());
  }
  st.counters["atoms"] = p.nato;
  st.counters["ns_per_atom"] = benchmark::Counter(
      static_cast<double>(p.nato), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WaterBox(benchmark::State& st) { setup(st, static_cast<int32_t>(st.range(0)) / 3, 0); }
void BM_SolvatedChain(benchmark::State& st) {
  const auto n = static_cast<int32_t>(st.range(0));
  setup(st, (n - n / 10) / 3, n / 10);
}

BENCHMARK(BM_WaterBox)->Arg(100000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolvatedChain)->Arg(100000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quendar
