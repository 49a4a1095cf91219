// Process and thread layout. The program runs as one process (rank 0) with a team
// of worker threads; the fields of a several-process layout keep their
// single-process values.
#pragma once

#include <cstdint>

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
  bool cthreads = false;      // nthreads > 1
  int32_t nnumathreads = 0;   // thread group size for memory placement
  Array<int32_t, 2> ntproc = Array<int32_t, 2>(40, Range(0, 1024));  // tree decomposition, per process
  bool c_reacquire_eneri = true;
  int64_t maxnb_thread_vdw = 0, maxnbmet_thread = 0, maxnbmeta_thread = 0;
  int64_t maxnb_thread = 0, maxnb_thread_pol = 0, maxnb_thread_qe = 0;
  Array<int64_t, 2> tordre_thread, tordre_thread_pp;  // sized by the list builders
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

}  // namespace quendar
