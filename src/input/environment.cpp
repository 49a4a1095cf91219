/*
 * Looks up environment variables and turns their text into a padded string, a yes/no flag, an
 * integer or a real. The lookups share fetch(), so they agree on which values count as absent. The
 * numeric ones then take the first blank-delimited item and convert it. They write the caller's
 * number only once every check has passed, so a default set beforehand survives a missing or
 * unreadable value.
 */
#include "input/environment.hpp"

#include <cstdlib>
#include <string_view>

#include "io/input.hpp"

namespace quendar {

namespace {

constexpr size_t env_buffer = 1024;

// The value of `env` when present (set, non-empty, fits the buffer, not blank).
bool fetch(const char* env, std::string& value) {
  const char* v = std::getenv(env);
  if (v == nullptr) return false;
  value = v;
  if (value.empty() || value.size() > env_buffer) return false;
  return value.find_first_not_of(' ') != std::string::npos;
}

// First free-form item of a value: leading blanks skipped, ends at a blank.
std::string_view first_item(std::string_view v) {
  const size_t a = v.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  const size_t b = v.find(' ', a);
  return v.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
}

// A value that is only a separator provides no number.
bool holds_number(std::string_view item) {
  return !item.empty() && item[0] != ',' && item[0] != '/';
}

size_t used_length(const std::string& s) {
  const size_t l = s.find_last_not_of(' ');
  return l == std::string::npos ? 0 : l + 1;
}

}  // namespace

void subst_env(const char* env, std::string& var) {
  std::string value;
  // The length test counts trailing blanks too, and a value that does not fit leaves var whole
  // rather than cut short.
  if (!fetch(env, value) || value.size() > var.size()) return;
  const size_t n = var.size();
  var = value;
  var.resize(n, ' ');
}

void bool_env(const char* env, bool& flag) {
  flag = false;
  std::string value;
  if (!fetch(env, value)) return;
  tolower(value);
  // Four characters exactly: "ON" becomes "on  " and matches, "trueish" is cut to "true" and
  // matches, but "yess" does not.
  value.resize(4, ' ');
  flag = value == "1   " || value == "on  " || value == "oui " || value == "true" ||
         value == "y   " || value == "yes ";
}

void int_env(const char* env, int32_t& val, bool& flag) {
  flag = false;
  std::string value;
  if (!fetch(env, value)) return;
  int64_t x = 0;
  const std::string_view item = first_item(value);
  // The range is tested on the 64-bit number, before the cast could change it: 3000000000 is
  // refused and val stays as it was.
  if (!holds_number(item) || !io::try_int(item, x) || x < INT32_MIN || x > INT32_MAX) return;
  val = static_cast<int32_t>(x);
  flag = true;
}

void dp_env(const char* env, double& val, bool& flag) {
  flag = false;
  std::string value;
  if (!fetch(env, value)) return;
  double x = 0.0;
  const std::string_view item = first_item(value);
  if (!holds_number(item) || !io::try_real(item, x)) return;
  val = x;
  flag = true;
}

void toupper(std::string& s) {
  const size_t n = used_length(s);
  for (size_t i = 0; i < n; ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}

void tolower(std::string& s) {
  const size_t n = used_length(s);
  for (size_t i = 0; i < n; ++i)
    if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
}

}  // namespace quendar
