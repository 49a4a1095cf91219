/*
 * Times writing one Fortran-style formatted line and reading one back, as two independent
 * benchmarks.
 */
#include <benchmark/benchmark.h>

#include "io/format.hpp"
#include "io/input.hpp"

namespace io = quendar::io;

// A typical listing line: texts, integers and reals with a repeat count.
static void BM_FormatListingLine(benchmark::State& st) {
  double e = -1234.56789;
  for (auto _ : st) {
    std::string s = io::fmt("(' Step ',i8,' Etot ',f16.6,' T ',f10.3,3(1x,es12.4))", 1000, e,
                            300.25, 1.5e-3, -2.0, 42.0);
    benchmark::DoNotOptimize(s);
    // Makes the printed Etot differ between passes, -1234.567890 then -1234.566890.
    e += 1e-3;
  }
}
BENCHMARK(BM_FormatListingLine);

static void BM_FixedColumnRead(benchmark::State& st) {
  for (auto _ : st) {
    // Columns 6-10 hold 12; the last field's own decimal point overrides the .4, giving 3.25.
    auto v = io::read_formatted("(a4,1x,i5,3f10.4)", "HOH     12    1.0000   -2.5000      3.25");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_FixedColumnRead);
