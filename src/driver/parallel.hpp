// Process and thread layout: one process (rank 0) and a team of worker threads.
// The calls of a several-process layout are kept in their single-process form.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

// Single-process layout: rank 0 prints and writes files, structures 1..nfile.
void defmpi();
// Thread set-up, at the start of every structure.
void par_initialize();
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
void global_reduce(Array<double, 1>& vec);

// Thread group size for memory placement: 7 when the thread count is a multiple
// of 7, else the thread count.
int32_t numa_group(int32_t nthreads);

}  // namespace quendar
