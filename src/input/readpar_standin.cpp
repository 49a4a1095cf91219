/*
 * Records the column limits of blank-separated words in one pass from left to right: "ab  cde"
 * gives 1 to 2 and 5 to 7.
 */
#include "input/readpar_standin.hpp"

#include <algorithm>

namespace quendar {
void readpar(int32_t nchain, const std::string& chain, int32_t mpara, Array<int32_t, 2>& npara) {
  const int32_t n = std::min<int32_t>(nchain, static_cast<int32_t>(chain.size()));
  int32_t col = 0, k = 0;
  while (k < mpara) {
    while (col < n && chain[static_cast<size_t>(col)] == ' ') ++col;
    if (col >= n) break;
    const int32_t first = col;
    while (col < n && chain[static_cast<size_t>(col)] != ' ') ++col;
    ++k;
    npara(1, k) = first + 1;
    // col is already one past the word counted from 0, which equals its last column counted from
    // 1.
    npara(2, k) = col;
  }
}
}  // namespace quendar
