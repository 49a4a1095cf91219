// Process and thread layout: one process (rank 0) and a team of worker threads.
// The calls of a several-process layout are kept in their single-process form;
// the fields of a several-process layout keep their single-process values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/host_threads.hpp"
#include "state/array.hpp"

namespace quendar {


struct Parallel {
  int32_t nrampi = 1;   // rank of this process (0 once the layout is fixed)
  int32_t nlproc = 0;   // number of processes
  int32_t nsimpi = 1;   // simulations run side by side
  int32_t lrank = 0;    // rank within the tree decomposition
  Table<bool, 0, 1023> pmaster = Table<bool, 0, 1023>::filled(true);       // writes files
  Table<bool, 0, 1023> pmaster_file = Table<bool, 0, 1023>::filled(true);  // prints messages
  int32_t nthreads = 0;       // threads in a parallel region
  int32_t nmaxthreads = 0;    // processors of the machine
  ThreadFit fit;              // how nthreads was chosen
  int32_t numa_override = 0;  // thread group size asked for, 0 when none
  bool cthreads = false;      // nthreads > 1
  int32_t nnumathreads = 0;   // thread group size for memory placement
  Array<int32_t, 2> ntproc = Array<int32_t, 2>(40, Range(0, 1024));  // tree decomposition, per process
  int32_t par_stdout = 6;
  int32_t nrank_rep = 1;
  int32_t lcommsize = 1;
  int32_t allcomm = 0, lcomm = 0, rep_comm = 0, ierr = 0, mpi_particle = 0, mpi_tree_cell = 0,
          mpi_tree_info = 0, mpi_global_tree_cell_exchange_msg = 0, mpi_particle_box = 0;
};

inline Parallel parallel;

// The calling thread's number in its parallel region.
inline thread_local int32_t thread_num = 0;
inline thread_local int32_t my_thread_id = 0;
// Cycle-counter timing slots, present and not used.
inline thread_local int32_t t0_rdtsc = 0;
inline thread_local int32_t t1_rdtsc = 0;



// Single-process layout: rank 0 prints and writes files.
void defmpi();
// The team the host and the runtime's settings allow before any structure is read:
// fit_to_host of the process's cores under the runtime's bound when one was given
// (OMP_NUM_THREADS or the caller), at most the runtime's thread limit. Opens no
// parallel region.
ThreadFit host_team();
// Thread set-up, at the start of every structure: the team the host allows (see
// fit_to_host: the affinity mask, the control group's CPU quota, the runtime's bound
// from OMP_NUM_THREADS or the caller; OMP_DYNAMIC=false takes that bound as it
// stands). `numa_threads`, when positive, overrides the thread group size for memory
// placement.
void par_initialize(int32_t numa_threads = 0);
// The team narrowed to a structure of `particles` particles, once it is read (see
// fit_to_work), then to the cores `busy` running tasks of other programs leave free
// (fit_to_load; -1: look at the host now), its threads numbered (thread_num);
// returns whether it changed.
bool par_fit_to_work(int64_t particles, int32_t busy = -1);
void par_initialize_io();
void par_barrier();
void par_finalize();
void enempi();
int32_t par_max_threads();
int32_t local_thread_id();
// Wall-clock seconds from a fixed origin.
double walltime();
// Per-process parameter look-up: with one process, always the default.
int32_t ptab_get(bool mpi_cond, int32_t idx, std::string_view which, int32_t def);
// Sum of a 3-per-particle vector over processes: unchanged with one process.
inline void global_reduce(Array<double, 1>&) {}

// Thread group size for memory placement: 7 when the thread count is a multiple
// of 7, else the thread count.
int32_t numa_group(int32_t nthreads);


// Threads of the parallel regions of a term: the layout's count, at least 1.
inline int32_t team() { return parallel.nthreads > 0 ? parallel.nthreads : 1; }

// Iterations of a cheap loop (a copy, a scaled add, a flag: a few nanoseconds each)
// that one thread of a team must have before another thread pays for its wake-up
// (bench/regions_bench.cpp).
inline constexpr int64_t cheap_per_thread = 4096;

// Whether the team's idle threads go to sleep soon after a region (the passive wait
// policy or a spin below the long one, as the program chooses on a loaded host), so
// that a region opened after the calling thread has worked alone for a while wakes
// them: read once from the runtime's settings, as sleeps_soon reads the values of
// OMP_WAIT_POLICY and GOMP_SPINCOUNT (null when unset).
bool team_sleeps_soon();
bool sleeps_soon(const char* policy, const char* spin);

// Values per thread of a cheap loop between an evaluation's passes (a kick, a zeroing,
// a scaling of the momenta, over arrays the caches no longer hold: about 2.5 ns a
// value on one thread) before a team pays there. Such a region follows serial work:
// where the team sleeps soon it costs 40-125 µs at 8-15 threads on a host other
// programs load, and a loop of up to 2·16384 values (at most about 80 µs) is cheaper
// on the calling thread alone; where the team spins it costs a few µs, and the grain
// of back-to-back loops holds (bench/regions_bench.cpp, BM_RegionAfterPause and
// BM_CheapLoop). Either way each value gets the same arithmetic: the choice moves no
// bit.
inline int64_t between_passes_per_thread() { return team_sleeps_soon() ? 16384 : cheap_per_thread; }

// Threads for a loop of n iterations of per_thread's kind: one thread when the loop
// has work for at most one, else the whole team. Never a count in between: the
// OpenMP runtime ends the pool threads a smaller region leaves out and starts them
// again at the next region of the whole team, so that regions of, say, 4 threads
// between regions of 15 cost a thread start each (milliseconds a step on a box).
inline int32_t team_for(int64_t n, int64_t per_thread = cheap_per_thread) {
  return n / std::max<int64_t>(per_thread, 1) <= 1 ? 1 : team();
}

}  // namespace quendar
