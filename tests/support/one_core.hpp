// The calling thread's affinity mask narrowed to one of its cores while the guard
// lives (programs it starts inherit that mask), then given back.
#pragma once

#include <sched.h>

namespace quendar::test {

class OneCore {
 public:
  OneCore() {
    CPU_ZERO(&own_);
    if (sched_getaffinity(0, sizeof own_, &own_) != 0) return;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &own_)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    narrowed_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneCore() {
    if (narrowed_) sched_setaffinity(0, sizeof own_, &own_);
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;
  bool narrowed() const { return narrowed_; }
  // The cores of the mask before it was narrowed.
  int cores() const { return CPU_COUNT(&own_); }

 private:
  cpu_set_t own_;
  bool narrowed_ = false;
};

}  // namespace quendar::test
