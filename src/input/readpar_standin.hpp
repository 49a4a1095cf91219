#pragma once
#include <cstdint>
#include <string>

#include "state/array.hpp"
namespace quendar {
// npara(1,k), npara(2,k): first and last column of the k-th blank-separated word of
// chain(1:nchain), k = 1..mpara; left as they were for missing words.
void readpar(int32_t nchain, const std::string& chain, int32_t mpara, Array<int32_t, 2>& npara);
}  // namespace quendar
