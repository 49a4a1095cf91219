#pragma once
#include <cstdint>
namespace quendar {
// Sets a(1..s) to v, one contiguous block per thread (first touch by its user).
void memset_i32(int32_t* a, int64_t s, int32_t v);
}  // namespace quendar
