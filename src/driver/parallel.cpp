/*
 * Describes one process and its OpenMP thread team in the shared parallel and partage records.
 * defmpi sets the rank and the structure range, so partage.nfile must be known by then;
 * par_initialize measures the team. The calls that would coordinate several processes do nothing
 * or leave their data unchanged.
 */
#include "driver/parallel.hpp"

#include <omp.h>

#include <vector>

#include "input/environment.hpp"
#include "state/global_vars.hpp"
#include "state/parallel.hpp"
#include "state/partage.hpp"

namespace quendar {

void defmpi() {
  parallel.nrampi = 0;
  parallel.nsimpi = 1;
  parallel.pmaster.fill(false);
  parallel.pmaster(0) = true;
  parallel.nlproc = 1;
  partage.mfile(1, 0) = 1;
  partage.mfile(2, 0) = partage.nfile;
}

// 14 threads give 7, while 8 give 8.
int32_t numa_group(int32_t nthreads) { return nthreads % 7 == 0 ? 7 : nthreads; }

void par_initialize() {
  parallel.nmaxthreads = 1;
  parallel.nthreads = 1;
  parallel.cthreads = false;
  thread_num = 0;
  my_thread_id = 0;
  parallel.nnumathreads = 1;
  // Otherwise the runtime may vary the team size between regions, and the count stored below would
  // not hold.
  omp_set_dynamic(0);
#pragma omp parallel
  {
    thread_num = omp_get_thread_num();
    my_thread_id = thread_num;
#pragma omp single
    {
      // Asked inside the region, since outside one the answer is 1.
      parallel.nthreads = omp_get_num_threads();
      parallel.nmaxthreads = omp_get_num_procs();
      parallel.nnumathreads = numa_group(parallel.nthreads);
    }
  }
  parallel.cthreads = parallel.nthreads > 1;
  int32_t n = 0;
  bool flag = false;
  int_env("QUENDAR_NUM_NUMATHREADS", n, flag);
  // Comes after the region so that the environment value replaces the derived group size.
  if (flag) parallel.nnumathreads = n;
}

void par_initialize_io() {}
void par_barrier() {}
void par_finalize() {}
void enempi() {}

int32_t par_max_threads() { return omp_get_max_threads(); }
int32_t local_thread_id() { return omp_get_thread_num(); }
double walltime() { return omp_get_wtime(); }

int32_t ptab_get(bool, int32_t, std::string_view, int32_t def) { return def; }

void global_reduce(Array<double, 1>& vec) {
  // With one process there is nothing to add from elsewhere: the values are
  // gathered into a scratch vector in the vdW order and dropped.
  const int64_t n = global_vars.gbl_ntot_partc;
  std::vector<double> scratch(static_cast<size_t>(n > 0 ? n : 0));
  double* s = scratch.data();
  const double* v = vec.data();
  const int64_t nv = vec.size();
  const int32_t* order = partage.natvdw.allocated() ? partage.natvdw.data() : nullptr;
  const int64_t norder = partage.natvdw.size();
  const int32_t dom_nato = global_vars.dom_nato, dom_natc = global_vars.dom_natc;
  const int32_t nato = partage.nato;
  auto copy = [&](int64_t i) {
    if (!order || i < 1 || i > norder) return;
    const int64_t k = order[i - 1];
    // Particle k owns elements 3k-3 to 3k-1, so k = 2 copies 3, 4 and 5; the test keeps them
    // inside both vectors.
    if (k < 1 || 3 * k > n || 3 * k > nv) return;
    for (int c = 0; c < 3; ++c) s[3 * k - 3 + c] = v[3 * k - 3 + c];
  };
#pragma omp parallel
  {
#pragma omp for schedule(static)
    // The barrier ending this loop keeps the zeroing from overwriting copied values.
    for (int64_t i = 0; i < n; ++i) s[i] = 0.0;
#pragma omp for schedule(static)
    for (int64_t i = 1; i <= dom_nato; ++i) copy(i);
#pragma omp for schedule(static)
    // With nato = 100 and dom_natc = 120 this copies positions 101 to 120 of the order.
    for (int64_t i = nato + 1; i <= dom_natc; ++i) copy(i);
  }
}

}  // namespace quendar
