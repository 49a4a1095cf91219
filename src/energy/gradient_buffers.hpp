// Vector operations on the gradient levels and the per-thread gradient buffers.
//
// Pointers address element 1 of the vector (or of one thread's column). With more
// than one thread every non-bonded term adds into its own column of a buffer with
// `nlength` rows per column; the reduction sums the columns without locks, every row
// in column order.
#pragma once

#include <cstdint>
#include <functional>
#include <tuple>

#include "base/memory.hpp"

namespace quendar {

void zero_gradient(int64_t nlength, double* gr);
void copy_gradient(int64_t nlength, const double* gr1, double* gr2);
void difference_gradient(int64_t nlength, const double* gr1, double* gr2);
// num = 0 copies gr_init(ninit+1 .. ninit+nlast) into gr_final, any other num adds.
void reduction_local(int32_t num, int64_t ninit, int64_t nlast, const double* gr_init,
                     double* gr_final);
void reduction_local2(int32_t num, int64_t ninit, int64_t nlast, const double* gr1_omp,
                      const double* gr2_omp, double* gr1, double* gr2);
void reduction_gradient2(int64_t nlength, int64_t length_reduction, const double* gr1_omp,
                         const double* gr2_omp, double* gr1, double* gr2);
// gr(1 .. nthreads*length_reduction) = sum of the nthreads columns of gr_omp (column
// stride nlength), every row in column order, leaving the columns zero over those
// rows: the first column copied and cleared, each other column's blocks of eight rows
// that hold a written row added and cleared, the others (most rows of most columns:
// the terms add into the first column) passed over after a read. With after, each
// thread then calls after(c0, c1) on its rows [c0, c1) of gr (0-based), which hold
// their sums.
void reduction_gradient_clearing(int64_t nlength, int64_t length_reduction, double* gr_omp, double* gr,
                                 const std::function<void(int64_t, int64_t)>& after = {});
// Zeroes slice num (of nlength elements) of evec.
void zero_efield(int64_t nlength, double* evec, int32_t num);

// Contiguous block [first, last] (1-based) of n items for thread t of nt: the static
// division of the memory layer (the first n mod nt threads take one item more).
inline void thread_block(int64_t n, int32_t nt, int32_t t, int64_t& first, int64_t& last) {
  std::tie(first, last) = static_block(n, nt, t);
}

}  // namespace quendar
