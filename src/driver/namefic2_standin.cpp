#include "driver/namefic2_standin.hpp"

#include <algorithm>

namespace quendar {

void namefic2(int32_t nlength, const std::string& nom1, std::string_view ext, std::string& nom2) {
  if (nlength <= 0) return;
  const size_t n = static_cast<size_t>(nlength);
  std::string r = nom1.substr(0, std::min(n, nom1.find(' ')));
  if (!ext.empty() && ext[0] != ' ') r += std::string(ext.substr(0, ext.find(' ')));
  r.resize(n, ' ');
  nom2 = r;
}

}  // namespace quendar
