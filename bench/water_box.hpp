// A periodic box of water-like molecules with its pair lists, shared by the list and
// pair-term benchmarks: the tests' box, with the process layout and the memory
// accounting reset for a run on all threads.
#pragma once

#include <omp.h>

#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"
#include "support/water_box.hpp"

namespace quendar::bench {

using test::Radii;

// Water at 0.1 atoms per cubic Å in record s: molecules (O, H, H) on random sites of a
// periodic cube.
inline void water_box(Partage& s, int32_t nmol, Radii r = {}) {
  s = Partage{};
  malloc_mod = MallocMod{};
  parallel = Parallel{};
  parallel.nlproc = 1;
  parallel.nrampi = 0;
  parallel.nthreads = omp_get_max_threads();
  parallel.cthreads = parallel.nthreads > 1;
  test::listed_water_box(s, nmol, r);
}

}  // namespace quendar::bench
