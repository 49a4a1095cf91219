/*
 * Joins two blank-terminated names; one without a blank is taken whole, and an overlong result is
 * cut.
 */
#include "driver/namefic2_standin.hpp"

namespace quendar {
void namefic2(int32_t nlength, const std::string& nom1, std::string_view ext, std::string& nom2) {
  nom2 = nom1.substr(0, nom1.find(' ')) + std::string(ext.substr(0, ext.find(" ")));
  nom2.resize(static_cast<size_t>(nlength), ' ');
}
}  // namespace quendar
