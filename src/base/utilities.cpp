/*
 * Finds the smallest power of a base that reaches a given number, and prints messages under a
 * verbosity limit.
 */
#include "base/utilities.hpp"

#include "base/errors.hpp"
#include "io/format.hpp"

namespace quendar {

// The base must be at least 2, or p never grows, and the result must fit 32 bits. For base 2 and n
// = 5, p runs 1, 2, 4, 8.
int32_t next_power(int32_t base, int32_t n) {
  if (n < 2) return 1;
  int32_t p = 1;
  while (p < n) p *= base;
  return p;
}

// Also returns the exponent: base 10 and n = 11 give next = 100, ex = 2.
void next_power2(int32_t base, int32_t n, int32_t& next, int32_t& ex) {
  next = 1;
  ex = 0;
  if (n <= 1) return;
  int32_t p = 1;
  for (int32_t k = 1;; ++k) {
    p *= base;
    ex = k;
    if (p >= n) break;
  }
  next = p;
}

void next_power2dp(int32_t base, double n, int32_t& next, int32_t& ex) {
  next = 1;
  ex = 0;
  // Written as a negation so that a NaN also returns 1 and exponent 0.
  if (!(n > 1.0)) return;
  int32_t p = 1;
  for (int32_t k = 1; n > static_cast<double>(p); ++k) {
    p *= base;
    ex = k;
  }
  next = p;
}

void test_next_power() {
  int32_t nx = 0, ex = 0;
  const auto line = [](int32_t got, int32_t want) {
    io::put(message_unit(), "('TEST_next_power: ',i0,' == ', i0, ', OK')", got, want);
  };
  line(next_power(2, 0), 1);
  line(next_power(2, 1), 1);
  line(next_power(2, 2), 2);
  line(next_power(2, 5), 8);
  line(next_power(2, 8), 8);
  line(next_power(2, 9), 16);
  next_power2(2, 1, nx, ex);
  line(nx, 1);
  line(next_power(10, 10), 10);
  line(next_power(10, 7), 10);
  next_power2(10, 10, nx, ex);
  line(nx, 10);
  line(next_power(10, 11), 100);
}

void logger(std::string_view msg, int32_t v, std::optional<bool>, std::optional<float> time) {
  if (v > max_verbosity) return;
  if (time)
    io::put(message_unit(), "(1x,a,a,1x,f12.6,1x,a)", msg, " Took", *time, "seconds.");
  else
    io::put(message_unit(), "(1x,a)", msg);
}

// True means that logger would drop a message of level v.
bool check_logger(int32_t v, std::optional<bool>) { return max_verbosity < v; }

// The result is 256 characters long, cut or padded with blanks.
std::string tr(std::string_view text) {
  std::string s(text.substr(0, std::min<size_t>(text.size(), 256)));
  s.resize(256, ' ');
  return s;
}

void update_common_properties() {}
void compare_arrays_r() {}
void compare_arrays_i() {}
void zerodigit() {}

}  // namespace quendar
