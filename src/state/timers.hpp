// Named wall-clock timers of the performance report, and its switch.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

struct timer_type {
  double resume = 0.0;   // wall-clock time (s) of the last resume
  double suspend = 0.0;  // wall-clock time (s) of the last suspend
  double last = 0.0;     // length of the last completed interval
  double lap = 0.0;      // time summed since the last start of a lap
  double total = 0.0;    // time summed since the table was made
  int64_t calls = 0;     // resumes since the last start of a lap
  bool locked = false;   // running
  int8_t padding = 0;
};

struct TimersMod {
  // 78 timers for the single thread column 0: timer(id, 0).
  Array<timer_type, 2> timer;
  // 64 timers per thread of a parallel region, columns 0..nb_threads-1; never
  // started, read by the performance report.
  Array<timer_type, 2> cache_timers;
  int32_t nb_threads = 1;
  int32_t thread_id = 0;
};

inline TimersMod timers_mod;

struct Perf {
  bool c_perfreport = false;  // "Write performance report" of the energy options
};

inline Perf perf;

}  // namespace quendar
