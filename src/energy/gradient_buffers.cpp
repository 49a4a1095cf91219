#include "energy/gradient_buffers.hpp"

#include <omp.h>

#include "base/parallel.hpp"
#include "base/work_units.hpp"

namespace quendar {

void zero_gradient(int64_t nlength, double* gr) {
  for (int64_t i = 0; i < nlength; ++i) gr[i] = 0.0;
}

void copy_gradient(int64_t nlength, const double* gr1, double* gr2) {
  for (int64_t i = 0; i < nlength; ++i) gr2[i] = gr1[i];
}

void difference_gradient(int64_t nlength, const double* gr1, double* gr2) {
  for (int64_t i = 0; i < nlength; ++i) gr2[i] -= gr1[i];
}

void reduction_local(int32_t num, int64_t ninit, int64_t nlast, const double* gr_init,
                     double* gr_final) {
  const double* src = gr_init + ninit;
  double* dst = gr_final + ninit;
  if (num == 0) {
    for (int64_t i = 0; i < nlast; ++i) dst[i] = src[i];
  } else {
    for (int64_t i = 0; i < nlast; ++i) dst[i] += src[i];
  }
}

void reduction_local2(int32_t num, int64_t ninit, int64_t nlast, const double* gr1_omp,
                      const double* gr2_omp, double* gr1, double* gr2) {
  reduction_local(num, ninit, nlast, gr1_omp, gr1);
  reduction_local(num, ninit, nlast, gr2_omp, gr2);
}

// Each thread sums its fixed block of the rows over the columns in column order: one
// pass without barriers (a barrier per column waits for the slowest core each time),
// and every row receives the columns in the same order whatever the scheduling. A
// column row that holds +0.0 adds nothing to a sum row that is not -0.0, and no
// gradient row is (see add_written_blocks): passing over the blocks of the columns
// that hold no written row gives the same bits as adding every row.
void reduction_gradient_clearing(int64_t nlength, int64_t length_reduction, double* gr_omp, double* gr,
                                 const std::function<void(int64_t, int64_t)>& after) {
  const int32_t nt = team();
  const int64_t n = static_cast<int64_t>(nt) * length_reduction;
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    const int64_t c0 = n * me / nt, c1 = n * (me + 1) / nt;
    double* __restrict first = gr_omp;
    double* __restrict g = gr;
#pragma omp simd
    for (int64_t i = c0; i < c1; ++i) {
      g[i] = first[i];
      first[i] = 0.0;
    }
    for (int32_t k = 1; k < nt; ++k) add_written_blocks(gr, gr_omp + k * nlength, c0, c1);
    if (after) after(c0, c1);
  }
}

void reduction_gradient2(int64_t nlength, int64_t length_reduction, const double* gr1_omp,
                         const double* gr2_omp, double* gr1, double* gr2) {
  const int32_t nt = team();
  const int64_t n = static_cast<int64_t>(nt) * length_reduction;
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    const int64_t c0 = n * me / nt, c1 = n * (me + 1) / nt;
    for (int32_t k = 0; k < nt; ++k)
      reduction_local2(k, c0, c1 - c0, gr1_omp + k * nlength, gr2_omp + k * nlength, gr1, gr2);
  }
}

void zero_efield(int64_t nlength, double* evec, int32_t num) {
  zero_gradient(nlength, evec + num * nlength);
}

}  // namespace quendar
