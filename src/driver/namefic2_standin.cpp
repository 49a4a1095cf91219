#include "driver/namefic2_standin.hpp"

namespace quendar {

void namefic2(int nlength, std::string_view nom1, std::string_view ext, std::string& nom2) {
  auto head = [](std::string_view s) { return s.substr(0, std::min(s.find(' '), s.size())); };
  nom2 = std::string(head(nom1)) + std::string(head(ext));
  nom2.resize(static_cast<size_t>(nlength), ' ');
}

}  // namespace quendar
