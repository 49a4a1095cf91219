/*
 * Prepares a dynamics stage: it copies the current coordinates into the reference arrays, growing
 * these first where needed, and opens a new lap for a fixed table of timers. The two operations
 * share no data.
 */
#include "dynamics/run_setup.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/parallel.hpp"
#include "base/timers.hpp"

namespace quendar {

namespace {

// Grows but never shrinks, so the array may be longer than n and its size must not be taken as the
// component count. With n = 0 one element is still allocated.
void ensure(Array<double>& a, int32_t n) {
  if (!a.allocated() || a.size() < n) a.allocate(Range(std::max(n, 1)));
}

}  // namespace

void xvinit(const StructureCounts& cnt, StructureArrays& arr, DynaOutput& dyn, bool cflag,
            const Array<double>& xd) {
  const int32_t n = cnt.ntot_partc;
  ensure(arr.xi, n);
  if (cflag) {
    ensure(dyn.xdepi, n);
    ensure(dyn.xdep, n);
  }
  // The raw pointers are taken only after ensure, which may have replaced the storage. xd must
  // hold at least n values.
  const double* src = xd.data();
  double* xi = arr.xi.data();
  double* xdepi = cflag ? dyn.xdepi.data() : nullptr;
  double* xdep = cflag ? dyn.xdep.data() : nullptr;
  const int32_t nt = n < 4096 ? 1 : team();
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int32_t i = 0; i < n; ++i) {
    xi[i] = src[i];
    if (cflag) xdepi[i] = xdep[i] = src[i];
  }
}

void restart_dyn_timers() {
  if (!perf.c_perfreport) return;
  struct Lap {
    int32_t id;
    std::string_view name;
  };
  // The ids are neither sorted nor contiguous (8 to 12 and 57 do not occur), so each entry carries
  // its own id, and its place in the table sets only the order of the calls.
  static constexpr Lap laps[] = {
      {1, "erepd"}, {2, "enertc"}, {3, "lh1"}, {4, "lh2"}, {5, "enerslh"}, {6, "enefast"},
      {7, "eneri_time"}, {13, "fmm_es_time"}, {14, "fmm_es_walk_time"}, {21, "fmm_dipole_time"},
      {22, "fmm_muopt_time"}, {15, "enefull_time"}, {16, "enepol2_time"}, {18, "propag2_time"},
      {19, "domain"}, {20, "step_time"}, {23, "optind_time"}, {24, "rordre"}, {25, "enepol1_time"},
      {26, "enevdwc_time"}, {27, "elesol_time"}, {28, "enefulc"}, {29, "enepart"}, {30, "enesol"},
      {31, "enervt"}, {32, "optind1"}, {33, "optind2"}, {34, "muind1a"}, {36, "muind2a"},
      {35, "muind1b"}, {37, "muind2b"}, {38, "fmm_muopt_walk_time"}, {58, "fmm_es_eval"},
      {39, "optind1a"}, {40, "optind1b"}, {41, "optind1c"}, {42, "optind1d"}, {43, "optind2a"},
      {44, "optind2b"}, {45, "optind2c"}, {46, "optind2d"}, {47, "vdebut"}, {48, "eneri_reacquire"},
      {49, "eneshort"}, {50, "mind1"}, {51, "mind2"}, {52, "find_ghosts"}, {53, "cache_respond"},
      {54, "ezero"}, {55, "surf"}, {56, "eneri_reduce"}, {17, "enedis_fmm_time"}, {59, "rordre_reac"},
      {60, "tordre"}, {61, "musurf"}};
  for (const Lap& l : laps) timers_start_lap(l.id, l.name);
}

}  // namespace quendar
