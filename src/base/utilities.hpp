// Small utilities: integer powers above a bound, a verbosity-filtered message
// writer, a text hook, and placeholders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quendar {

// Smallest power of base (from base^0 = 1) that is >= n; 1 when n < 2.
int32_t next_power(int32_t base, int32_t n);
// next = base^ex, ex >= 1, the smallest such power >= n; 1 and 0 when n <= 1.
void next_power2(int32_t base, int32_t n, int32_t& next, int32_t& ex);
void next_power2dp(int32_t base, double n, int32_t& next, int32_t& ex);
void test_next_power();

inline int32_t max_verbosity = 0;
void logger(std::string_view msg, int32_t v = 5, std::optional<bool> only_master = {},
            std::optional<float> time = {});
bool check_logger(int32_t v = 5, std::optional<bool> only_master = {});
// The text in 256 characters, blank-padded or cut.
std::string tr(std::string_view text);

void update_common_properties();
void compare_arrays_r();
void compare_arrays_i();
void zerodigit();

}  // namespace quendar
