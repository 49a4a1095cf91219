#include "driver/namefic2_standin.hpp"

namespace quendar {

void namefic2(int32_t nlength, const std::string& nom1, const std::string& ext,
              std::string& nom2) {
  if (nlength <= 0) return;
  nom2 = nom1.substr(0, nom1.find(' ')) + ext.substr(0, ext.find(' '));
  if (nom2.size() > static_cast<size_t>(nlength)) nom2.resize(static_cast<size_t>(nlength));
}

}  // namespace quendar
