#pragma once
#include <cstdint>
namespace quendar {
// Sets a(1..s) to v, one contiguous block per thread (first touch by its user).
void memset_isize(int64_t* a, int64_t s, int64_t v);
}  // namespace quendar
