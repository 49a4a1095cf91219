#pragma once
#include <string>
#include <string_view>

namespace quendar {
// nom2 = nom1 up to its first blank followed by ext up to its first blank,
// blank-padded to nlength characters.
void namefic2(int nlength, std::string_view nom1, std::string_view ext, std::string& nom2);
}  // namespace quendar
