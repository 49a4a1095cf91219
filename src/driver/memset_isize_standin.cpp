/*
 * Fills 64-bit integers across the thread team; s <= 0 writes nothing.
 */
#include "driver/memset_isize_standin.hpp"

namespace quendar {

void memset_isize(int64_t* a, int64_t s, int64_t v) {
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < s; ++i) a[i] = v;
}

}  // namespace quendar
