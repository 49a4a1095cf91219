/*
 * Fills doubles across the thread team; s <= 0 writes nothing.
 */
#include "driver/memset_dp_standin.hpp"

namespace quendar {

void memset_dp(double* a, int64_t s, double v) {
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < s; ++i) a[i] = v;
}

}  // namespace quendar
