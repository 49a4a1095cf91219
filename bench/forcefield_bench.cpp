// Bonded-parameter assignment for replicated methanol and water: the name matching
// must grow linearly with the system.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "forcefield/bonded_params.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"

namespace {

using quendar::Partage;
using quendar::Range;

// n methanol-water pairs: C H3 O H (bonds C-H x3, C-O, O-H; 7 angles; 3 torsions)
// and O H2 with its bonds and angle.
void build(Partage& p, int n) {
  const int per = 9;
  p.nato = p.natc = p.ntot_part = per * n;
  p.chtype.allocate(Range(0, p.nato));
  p.neq2.allocate(Range(0, p.nato));
  const char* names[per] = {"CT  ", "HA  ", "HA  ", "HA  ", "OH  ", "HO  ", "OT  ", "HT  ", "HT  "};
  for (int i = 1; i <= p.nato; ++i) {
    p.chtype(i) = names[(i - 1) % per];
    p.neq2(i) = i;
  }
  p.nbond = 7 * n;
  p.mbond.allocate(Range(2), Range(p.nbond));
  p.nang = 8 * n;
  p.mangle.allocate(Range(3), Range(p.nang));
  p.ntor(1) = p.ntor(2) = 3 * n;
  p.mtor.allocate(Range(4), Range(0, p.ntor(2)));
  for (int m = 0; m < n; ++m) {
    const int c = per * m + 1, o = c + 4, ho = c + 5, ow = c + 6;
    const int b[7][2] = {{c, c + 1}, {c, c + 2}, {c, c + 3}, {c, o}, {o, ho}, {ow, ow + 1}, {ow, ow + 2}};
    for (int k = 0; k < 7; ++k) {
      p.mbond(1, 7 * m + k + 1) = b[k][0];
      p.mbond(2, 7 * m + k + 1) = b[k][1];
    }
    const int a[8][3] = {{c + 1, c, c + 2}, {c + 1, c, c + 3}, {c + 2, c, c + 3}, {c + 1, c, o},
                         {c + 2, c, o},     {c + 3, c, o},     {c, o, ho},        {ow + 1, ow, ow + 2}};
    for (int k = 0; k < 8; ++k)
      for (int d = 0; d < 3; ++d) p.mangle(d + 1, 8 * m + k + 1) = a[k][d];
    for (int k = 0; k < 3; ++k) {
      const int t = 3 * m + k + 1;
      p.mtor(1, t) = c + 1 + k, p.mtor(2, t) = c, p.mtor(3, t) = o, p.mtor(4, t) = ho;
    }
  }
}

void BM_BondedAssignment(benchmark::State& st) {
  quendar::io::set_listing(nullptr);
  // The test force field, found from this source file's place in the tree.
  std::string dir = std::string(__FILE__);
  dir = dir.substr(0, dir.rfind("/bench/")) + "/tests/data/ff";
  dir.resize(1024, ' ');
  auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  const quendar::Themes t(p);
  p.nomff = dir;
  p.cwork = "dyE";
  build(p, static_cast<int>(st.range(0)));
  for (auto _ : st) {
    quendar::CharmmFrame frame;
    quendar::readkb(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.ff, t.ff, frame, false);
    quendar::readkt(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.top, t.ff, t.ff, frame, false);
    quendar::readvt(t.aopt, t.st, t.top, t.ff, frame, false);
  }
  st.SetComplexityN(st.range(0) * 9);
}
BENCHMARK(BM_BondedAssignment)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
