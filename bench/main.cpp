// The benchmarks' entry point. They run under the wait policy the program takes for
// itself (a short spin of idle threads unless the user chose one), so that their team
// figures are those of a user's run, on an idle host as beside other load.
#include <benchmark/benchmark.h>

#include "driver/wait_policy.hpp"

int main(int argc, char** argv) {
  quendar::settle_wait_policy(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
