/*
 * Fills 32-bit integers across the thread team; s <= 0 writes nothing.
 */
#include "driver/memset_i32_standin.hpp"

namespace quendar {

void memset_i32(int32_t* a, int64_t s, int32_t v) {
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < s; ++i) a[i] = v;
}

}  // namespace quendar
