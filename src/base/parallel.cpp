#include "base/parallel.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <strings.h>


namespace quendar {

void defmpi() {
  parallel.nrampi = 0;
  parallel.nsimpi = 1;
  parallel.pmaster.fill(false);
  parallel.pmaster(0) = true;
  parallel.nlproc = 1;
}

int32_t numa_group(int32_t nthreads) { return nthreads % 7 == 0 ? 7 : nthreads; }

namespace {

// Every thread of a region of nt threads sets its own number; returns the threads the
// runtime gave.
int32_t number_threads(int32_t nt) {
  int32_t got = 1;
#pragma omp parallel num_threads(nt)
  {
    thread_num = omp_get_thread_num();
    my_thread_id = thread_num;
#pragma omp single
    got = omp_get_num_threads();
  }
  return got;
}

void set_team(int32_t nt) {
  parallel.nthreads = nt;
  parallel.cthreads = nt > 1;
  parallel.nnumathreads = parallel.numa_override > 0 ? parallel.numa_override : numa_group(nt);
  parallel.fit.threads = nt;
}

}  // namespace

ThreadFit host_team() {
  // The runtime's bound counts as given when OMP_NUM_THREADS is set or the caller has
  // changed it from the runtime's default (the cores of the affinity mask).
  const HostCores cores = host_cores();
  const int32_t bound = omp_get_max_threads();
  const bool given = std::getenv("OMP_NUM_THREADS") != nullptr || bound != cores.affinity;
  ThreadFit fit = fit_to_host(cores, given ? bound : 0, !dynamic_forbidden(std::getenv("OMP_DYNAMIC")));
  fit.host = std::max(1, std::min(fit.host, omp_get_thread_limit()));
  return fit;
}

void par_initialize(int32_t numa_threads) {
  thread_num = 0;
  my_thread_id = 0;
  parallel.numa_override = numa_threads;
  omp_set_dynamic(0);
  // No region opens here: its threads would wake every core before the structure
  // says how many it needs. The team numbers itself once it is fitted to the work.
  parallel.fit = host_team();
  parallel.nmaxthreads = omp_get_num_procs();
  set_team(parallel.fit.host);
}

bool par_fit_to_work(int64_t particles, int32_t busy) {
  const int32_t before = parallel.nthreads;
  parallel.fit = fit_to_work(parallel.fit, particles);
  // The host's load is looked at only when the structure asks for a team.
  if (parallel.fit.adjust && parallel.fit.threads > 1) parallel.fit = fit_to_load(parallel.fit, busy >= 0 ? busy : busy_tasks());
  // The runtime may give fewer threads than asked (its thread limit).
  set_team(number_threads(parallel.fit.threads));
  return parallel.nthreads != before;
}

void par_initialize_io() {}
void par_barrier() {}
void par_finalize() {}
void enempi() {}

bool sleeps_soon(const char* policy, const char* spin) {
  if (policy != nullptr && strcasecmp(policy, "passive") == 0) return true;
  if (spin == nullptr) return false;
  // A count, with an optional k, M, G or T; "infinite" or "infinity" spins for ever.
  char* end = nullptr;
  double n = std::strtod(spin, &end);
  if (end == spin || !(n >= 0.0)) return false;
  if (*end == 'k' || *end == 'K') n *= 1e3;
  if (*end == 'M') n *= 1e6;
  if (*end == 'G') n *= 1e9;
  if (*end == 'T') n *= 1e12;
  return n < 10000.0;
}

bool team_sleeps_soon() {
  static const bool soon = sleeps_soon(std::getenv("OMP_WAIT_POLICY"), std::getenv("GOMP_SPINCOUNT"));
  return soon;
}

int32_t par_max_threads() { return omp_get_max_threads(); }
int32_t local_thread_id() { return omp_get_thread_num(); }
double walltime() { return omp_get_wtime(); }

int32_t ptab_get(bool, int32_t, std::string_view, int32_t def) { return def; }

}  // namespace quendar
