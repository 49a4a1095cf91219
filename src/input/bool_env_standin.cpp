/*
 * Turns an environment variable into a yes/no flag, false when unset, blank or unrecognised.
 */
#include "input/bool_env_standin.hpp"

#include <cstdlib>
#include <string>

namespace quendar {

void bool_env(std::string_view env, bool& flag) {
  flag = false;
  const char* v = std::getenv(std::string(env).c_str());
  if (!v) return;
  std::string value(v);
  if (value.empty() || value.size() > 1024 || value.find_first_not_of(' ') == std::string::npos)
    return;
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only four characters count: "Yes" becomes "yes " and matches, and "trueish" is cut to "true".
  value.resize(4, ' ');
  for (const char* w : {"1   ", "on  ", "oui ", "true", "y   ", "yes "})
    if (value == w) flag = true;
}

}  // namespace quendar
