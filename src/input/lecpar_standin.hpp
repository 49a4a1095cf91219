#pragma once
#include <string_view>

namespace quendar {
// First and last column (from 1) of the word that follows a ':' of titre(1:nlonom);
// stops the run naming nomsub when no ':' is followed by a word.
void lecpar(int nsub, std::string_view nomsub, std::string_view titre, int nlonom, int& ninit,
            int& nfin);
}  // namespace quendar
