// Performance report: lap times of the named timers in cells of a fixed block,
// and per-process statistics tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quendar {

void perf_report(int32_t numloc, std::string_view chali);
void istats(int32_t n, std::vector<std::string> col_text, const std::vector<int32_t>& d_lcl,
            std::string_view title);
void fstats(int32_t n, const std::vector<double>& d_lcl, std::string_view title);

}  // namespace quendar
