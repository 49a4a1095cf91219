/*
 * Finds the word after a colon in an option line and stops the run when there is none.
 */
#include "input/lecpar_standin.hpp"

#include <string>

#include "driver/errors.hpp"

namespace quendar {

void lecpar(int nsub, std::string_view nomsub, std::string_view titre, int nlonom, int& ninit,
            int& nfin) {
  const size_t n = std::min(static_cast<size_t>(nlonom), titre.size());
  for (size_t c = 0; c < n; ++c) {
    if (titre[c] != ':') continue;
    size_t i = c + 1;
    while (i < n && titre[i] == ' ') ++i;
    if (i >= n) continue;
    size_t j = i;
    while (j < n && titre[j] != ' ') ++j;
    // i and j count from 0, with j one past the word: in "a: xy" they are 3 and 5, giving columns
    // 4 and 5.
    ninit = static_cast<int>(i) + 1;
    nfin = static_cast<int>(j);
    return;
  }
  std::string name(nomsub.substr(0, static_cast<size_t>(nsub)));
  fatal("(//,' Erreur lecture options subroutine : ',a20,' must stop ',//)", name);
}

}  // namespace quendar
