#pragma once
#include <cstdint>
#include <string_view>

#include "state/array.hpp"

namespace quendar {
// npara(1:2, k) = first and last column (from 1) of the k-th blank-separated word of
// chain(1:nchain), k = 1..mpara; left unchanged for words the text lacks.
void readpar(int nchain, std::string_view chain, int mpara, Array<int32_t, 2>& npara);
}  // namespace quendar
