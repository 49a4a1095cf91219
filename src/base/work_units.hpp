// Work cut into a fixed number of units and dealt to the threads of a region as they
// come free. Each unit writes a result set of its own, so that whichever thread runs a
// unit the sums come out the same, bit for bit, from run to run; a thread that runs
// slowly (a core shared with other work) holds up only the unit it is running instead
// of a whole fixed share of the pass.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace quendar {

class UnitDealer {
 public:
  explicit UnitDealer(int32_t n = 0) { reset(n); }
  UnitDealer(const UnitDealer&) = delete;
  UnitDealer& operator=(const UnitDealer&) = delete;

  // Before the region: n units, none taken.
  void reset(int32_t n) {
    n_ = n;
    next_.store(0, std::memory_order_relaxed);
  }
  // The next unit not yet taken (units are dealt in increasing order), or -1 when every
  // unit is taken. Called by any thread of the region.
  int32_t take() {
    if (next_.load(std::memory_order_relaxed) >= n_) return -1;
    const int32_t u = next_.fetch_add(1, std::memory_order_relaxed);
    return u < n_ ? u : -1;
  }
  int32_t size() const { return n_; }

 private:
  std::atomic<int32_t> next_{0};
  int32_t n_ = 0;
};

// How many units to cut a pass of n items into for a team of nt threads: per_thread
// units per thread, but never more units than items, and one unit for one thread (the
// pass then runs as a plain loop).
inline int32_t unit_count(int64_t n, int32_t nt, int32_t per_thread) {
  if (nt <= 1 || n <= 1) return 1;
  return static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(nt) * per_thread));
}

// A thread that waits before it takes its first unit of a pass, as one whose core is
// taken by other work does; tests hold one back to see its units dealt to the others.
struct UnitHold {
  int32_t thread = -1;  // none when negative
  int32_t milliseconds = 0;
};
inline UnitHold unit_hold;

// Called by thread t of a dealt pass before it takes its first unit.
inline void hold_back(int32_t t) {
  if (t == unit_hold.thread && unit_hold.milliseconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(unit_hold.milliseconds));
}

}  // namespace quendar
