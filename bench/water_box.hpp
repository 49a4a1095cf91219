// A periodic box of water-like molecules with its pair lists, shared by the list and
// pair-term benchmarks.
#pragma once

#include <omp.h>

#include <cmath>

#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "lists/box.hpp"
#include "lists/list_driver.hpp"
#include "state/partage.hpp"
#include "support/list_arrays.hpp"
#include "support/record.hpp"

namespace quendar::bench {

struct Radii {
  double rpol1 = 3.5, rpol3 = 3.0, rlimg2 = 9.0;
};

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
  const int32_t n = 3 * nmol;
  const double L = std::cbrt(n / 0.1);
  s.nato = s.natc = s.ntot_part = n;
  s.ntot_partc = s.nvarc = 3 * n;
  s.cbox = true;
  s.dlx = s.dly = s.dlz = L;
  test::water_molecules(s, nmol, L, 1.0, 11u, 2);
  s.nagroua = s.nagrouc = nmol;
  s.rpol1 = r.rpol1;
  s.rpol3 = r.rpol3;
  s.rlimg2 = r.rlimg2;
  s.rdamp = 2.5;
  s.rclh = 0.5;
  s.rdom = 2.0;
  s.modlong = 3;
  s.clim1 = true;
  s.cstnew = true;
  s.cfirst = true;
  defmur(s, s, s, s, s, s, true, s.g_x);
  rordre(s, true, s.g_x);
  s.cfirst = false;
}

}  // namespace quendar::bench
