/*
 * Overlays an environment value on a string of fixed length: var keeps its size, so "abc" put into
 * eight characters leaves five trailing blanks.
 */
#include "input/subst_env_standin.hpp"

#include <cstdlib>
#include <string>

namespace quendar {

void subst_env(std::string_view env, std::string& var) {
  const char* v = std::getenv(std::string(env).c_str());
  if (!v) return;
  const std::string value(v);
  if (value.empty() || value.size() > 1024 || value.size() > var.size()) return;
  if (value.find_first_not_of(' ') == std::string::npos) return;
  var.assign(var.size(), ' ');
  var.replace(0, value.size(), value);
}

}  // namespace quendar
