#pragma once
#include <cstdint>
namespace quendar {
// Sets a(1..s) to v, one contiguous block per thread (first touch by its user).
void memset_dp(double* a, int64_t s, double v);
}  // namespace quendar
