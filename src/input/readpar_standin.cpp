#include "input/readpar_standin.hpp"

namespace quendar {

void readpar(int32_t nchain, std::string_view chain, int32_t mpara, Array<int32_t, 2>& npara) {
  if (mpara < 1) return;
  auto at = [&](int32_t c) { return c <= static_cast<int32_t>(chain.size()) ? chain[c - 1] : ' '; };
  int32_t s = 1;
  for (int32_t k = 1; k <= mpara; ++k) {
    while (s <= nchain && at(s) == ' ') ++s;
    if (s > nchain) return;
    npara(1, k) = s;
    int32_t b = s + 1;
    while (b <= nchain && at(b) != ' ') ++b;
    if (b <= nchain) {
      npara(2, k) = b - 1;
      s = b;
    }
  }
}

}  // namespace quendar
