// Runs of a dealt pass in which one thread of the team comes late, so that the units
// fall to other threads than in an undisturbed run.
#pragma once

#include <cstdint>

#include "base/work_units.hpp"

namespace quendar::test {

// Thread `thread` of every dealt pass sleeps `microseconds` before it takes its first
// unit (with running, once it has taken it) while the guard lives.
class HoldThread {
 public:
  HoldThread(int32_t thread, int32_t microseconds, bool running = false) {
    held_thread = {thread, microseconds, running};
  }
  ~HoldThread() { held_thread = HeldThread{}; }
  HoldThread(const HoldThread&) = delete;
  HoldThread& operator=(const HoldThread&) = delete;
};

// What f() returns when it runs with thread `thread` of every dealt pass held back.
template <class F>
auto run_held(int32_t thread, F&& f, int32_t microseconds = 2000) {
  HoldThread hold(thread, microseconds);
  return f();
}

}  // namespace quendar::test
