/*
 * Reads one integer from an environment variable, changing val only when the whole word converts
 * and fits 32 bits.
 */
#include "input/int_env_standin.hpp"

#include <cstdlib>
#include <string>

#include "io/input.hpp"

namespace quendar {

void int_env(std::string_view env, int32_t& val, bool& flag) {
  flag = false;
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* v = std::getenv(std::string(env).c_str());
  if (!v) return;
  const std::string value(v);
  if (value.empty() || value.size() > 1024) return;
  const size_t b = value.find_first_not_of(' ');
  if (b == std::string::npos) return;
  // The number ends at a blank, a comma or a slash.
  const size_t e = value.find_first_of(" ,/", b);
  const std::string word = value.substr(b, e == std::string::npos ? std::string::npos : e - b);
  int64_t n = 0;
  // A leading comma or slash makes the word empty.
  if (word.empty() || !io::try_int(word, n) || n < INT32_MIN || n > INT32_MAX) return;
  val = static_cast<int32_t>(n);
  flag = true;
}

}  // namespace quendar
