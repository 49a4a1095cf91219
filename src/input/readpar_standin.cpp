#include "input/readpar_standin.hpp"

namespace quendar {

void readpar(int nchain, std::string_view chain, int mpara, Array<int32_t, 2>& npara) {
  const int n = std::min<int>(nchain, static_cast<int>(chain.size()));
  int k = 0;
  int i = 0;
  while (k < mpara && i < n) {
    while (i < n && chain[static_cast<size_t>(i)] == ' ') ++i;
    if (i >= n) break;
    const int first = i;
    while (i < n && chain[static_cast<size_t>(i)] != ' ') ++i;
    ++k;
    npara(1, k) = first + 1;
    npara(2, k) = i;
  }
}

}  // namespace quendar
