#include "base/timers.hpp"

#include <algorithm>

#include <omp.h>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"

namespace quendar {

namespace {

timer_type& slot(int32_t id) {
  quendar_assert(id >= 1 && id <= ntimers && timers_mod.timer.allocated(),
                 "timer number outside the table", __FILE__, __LINE__);
  return timers_mod.timer(id, timers_mod.thread_id);
}

void already_running(int32_t id, std::string_view name) {
  io::put(message_unit(), R"((" Timer ",I0," '", a, "' already running when trying to resume in thread ", I0))",
          id, name, 0);
}

}  // namespace

void init_timers() {
  auto& t = timers_mod;
  t.nb_threads = 1;
  t.timer.allocate(ntimers, Range(0, 0));
  // A column for every thread a region of the default team would hold, made and
  // zeroed here: opening such a region only to count it would wake every core's
  // thread before the run knows how many it needs.
  const int32_t nb = std::max(1, omp_get_max_threads());
  t.nb_threads = nb;
  t.cache_timers.allocate(ncache_timers, Range(0, nb - 1));
  timer_type* cache = t.cache_timers.data();
  std::fill(cache, cache + static_cast<size_t>(nb) * ncache_timers, timer_type{});
}

void timers_resume(int32_t id, std::string_view name) {
  timers_mod.thread_id = 0;
  timer_type& t = slot(id);
  if (t.locked) already_running(id, name);
  t.calls += 1;
  t.locked = true;
  t.resume = walltime();
}

void timers_suspend(int32_t id, std::string_view name) {
  timer_type& t = slot(id);
  if (!t.locked) {
    // The interval since the last resume was added when the timer stopped.
    io::put(message_unit(), R"((" Timer ",I0," '", a, "' already stopped when trying to suspend in thread ", I0))",
            id, name, 0);
    return;
  }
  t.suspend = walltime();
  t.locked = false;
  t.last = t.suspend - t.resume;
  t.total += t.last;
  t.lap += t.last;
}

void timers_start_lap(int32_t id, std::string_view name) {
  timer_type& t = slot(id);
  if (t.locked) already_running(id, name);
  t.calls = 0;
  t.lap = 0.0;
}

double timers_lap(int32_t id) { return slot(id).lap; }
double timers_last(int32_t id) { return slot(id).last; }
double timers_total(int32_t id) { return slot(id).total; }

void reset_timers() {
  for (auto& t : timers_mod.timer) {
    t.last = t.lap = t.total = 0.0;
    t.calls = 0;
  }
}

void print_timers() {
  if (omp_get_thread_num() != 0) return;
  for (int32_t id = 1; id <= ntimers; ++id) {
    const timer_type& t = slot(id);
    if (t.calls <= 0) continue;
    io::put(message_unit(), "(1x,a,1x,i0)", "timer id", id);
    io::put(message_unit(), "(1x,i0,1x,i0,1x,es23.16)", 0, t.calls, t.total);
    io::put(message_unit(), "(a)", "");
  }
}

}  // namespace quendar
