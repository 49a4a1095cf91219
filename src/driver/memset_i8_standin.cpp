/*
 * Fills bytes across the thread team; s <= 0 writes nothing.
 */
#include "driver/memset_i8_standin.hpp"

namespace quendar {

void memset_i8(int8_t* a, int64_t s, int8_t v) {
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < s; ++i) a[i] = v;
}

}  // namespace quendar
