#pragma once
#include <cstdint>
#include <string_view>

#include "state/array.hpp"
namespace quendar {
// Splits chain(1:nchain) into blank-separated words: npara(1,k), npara(2,k) are the
// first and last columns of word k (k = 1..mpara); entries of absent words are left.
void readpar(int32_t nchain, std::string_view chain, int32_t mpara, Array<int32_t, 2>& npara);
}  // namespace quendar
