#include "base/parallel.hpp"

#include <omp.h>

#include <cstdlib>


namespace quendar {

void defmpi() {
  parallel.nrampi = 0;
  parallel.nsimpi = 1;
  parallel.pmaster.fill(false);
  parallel.pmaster(0) = true;
  parallel.nlproc = 1;
}

int32_t numa_group(int32_t nthreads) { return nthreads % 7 == 0 ? 7 : nthreads; }

void par_initialize(int32_t numa_threads) {
  parallel.nmaxthreads = 1;
  parallel.nthreads = 1;
  parallel.cthreads = false;
  thread_num = 0;
  my_thread_id = 0;
  parallel.nnumathreads = 1;
  parallel.numa_override = numa_threads;
  omp_set_dynamic(0);
  // The runtime's bound counts as given when OMP_NUM_THREADS is set or the caller has
  // changed it from the runtime's default (the cores of the affinity mask).
  const HostCores cores = host_cores();
  const int32_t bound = omp_get_max_threads();
  const bool given = std::getenv("OMP_NUM_THREADS") != nullptr || bound != cores.affinity;
  parallel.fit = fit_to_host(cores, given ? bound : 0, !dynamic_forbidden(std::getenv("OMP_DYNAMIC")));
#pragma omp parallel num_threads(parallel.fit.threads)
  {
    thread_num = omp_get_thread_num();
    my_thread_id = thread_num;
#pragma omp single
    {
      parallel.nthreads = omp_get_num_threads();
      parallel.nmaxthreads = omp_get_num_procs();
      parallel.nnumathreads = numa_group(parallel.nthreads);
    }
  }
  parallel.cthreads = parallel.nthreads > 1;
  // The runtime may give fewer threads than asked (its thread limit).
  parallel.fit.threads = parallel.fit.host = parallel.nthreads;
  if (numa_threads > 0) parallel.nnumathreads = numa_threads;
}

bool par_fit_to_work(int64_t particles) {
  parallel.fit = fit_to_work(parallel.fit, particles);
  if (parallel.fit.threads == parallel.nthreads) return false;
  parallel.nthreads = parallel.fit.threads;
  parallel.cthreads = parallel.nthreads > 1;
  parallel.nnumathreads = parallel.numa_override > 0 ? parallel.numa_override : numa_group(parallel.nthreads);
  return true;
}

void par_initialize_io() {}
void par_barrier() {}
void par_finalize() {}
void enempi() {}

int32_t par_max_threads() { return omp_get_max_threads(); }
int32_t local_thread_id() { return omp_get_thread_num(); }
double walltime() { return omp_get_wtime(); }

int32_t ptab_get(bool, int32_t, std::string_view, int32_t def) { return def; }

}  // namespace quendar
