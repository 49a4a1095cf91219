// Named timers: a fixed table of wall-clock timers, resumed and suspended by
// number around the timed work; the name is used only in messages.
#pragma once

#include <cstdint>
#include <string_view>

namespace quendar {

void init_timers();
void timers_resume(int32_t id, std::string_view name);
void timers_suspend(int32_t id, std::string_view name);
void timers_start_lap(int32_t id, std::string_view name);
double timers_lap(int32_t id);
double timers_last(int32_t id);
double timers_total(int32_t id);
void reset_timers();
void print_timers();

inline constexpr int32_t ntimers = 78;
inline constexpr int32_t ncache_timers = 64;

}  // namespace quendar
