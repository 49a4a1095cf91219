/*
 * Builds a fixed-width file name, losing the end of the extension when both parts exceed nlength.
 */
#include "driver/namefic_standin.hpp"

namespace quendar {

void namefic(int32_t nlength, const std::string& nom1, std::string_view ext, std::string& nom2) {
  // nom2 keeps its old value here.
  if (nlength <= 0) return;
  const size_t n = static_cast<size_t>(nlength);
  std::string head = nom1.substr(0, n);
  const size_t l = head.find_last_not_of(' ');
  std::string r = (l == std::string::npos ? std::string() : head.substr(0, l + 1)) + std::string(ext);
  r.resize(n, ' ');
  nom2 = r;
}

}  // namespace quendar
