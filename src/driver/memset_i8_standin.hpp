#pragma once
#include <cstdint>
namespace quendar {
// Sets a(1..s) to v, one contiguous block per thread (first touch by its user).
void memset_i8(int8_t* a, int64_t s, int8_t v);
}  // namespace quendar
