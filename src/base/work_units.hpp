// Work cut into a fixed number of units and dealt to the threads of a region as they
// come free. Each unit writes a result set of its own, so that whichever thread runs a
// unit the sums come out the same, bit for bit, from run to run; a thread that runs
// slowly (a core shared with other work) holds up only the unit it is running instead
// of a whole fixed share of the pass.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace quendar {

// A thread that comes late to every dealt pass, so that the tests can show that the
// results do not depend on which thread runs which unit: with thread >= 0, that thread
// of the team sleeps the given time before it takes its first unit of each pass.
struct HeldThread {
  int32_t thread = -1;
  int32_t microseconds = 0;
};
inline HeldThread held_thread;

// Passes dealt so far in the process: tells a thread that a pass is new to it.
inline std::atomic<int64_t> dealt_passes{0};
inline thread_local int64_t last_pass_taken = -1;

class UnitDealer {
 public:
  explicit UnitDealer(int32_t n = 0) { reset(n); }
  UnitDealer(const UnitDealer&) = delete;
  UnitDealer& operator=(const UnitDealer&) = delete;

  // Before the region: n units, none taken.
  void reset(int32_t n) {
    n_ = n;
    pass_ = dealt_passes.fetch_add(1, std::memory_order_relaxed);
    next_.store(0, std::memory_order_relaxed);
  }
  // The next unit not yet taken (units are dealt in increasing order), or -1 when every
  // unit is taken. Called by any thread of the region.
  int32_t take() {
    if (held_thread.thread >= 0) hold();
    if (next_.load(std::memory_order_relaxed) >= n_) return -1;
    const int32_t u = next_.fetch_add(1, std::memory_order_relaxed);
    return u < n_ ? u : -1;
  }
  int32_t size() const { return n_; }

 private:
  void hold() {
    if (last_pass_taken == pass_) return;
    last_pass_taken = pass_;
    if (omp_get_thread_num() == held_thread.thread)
      std::this_thread::sleep_for(std::chrono::microseconds(held_thread.microseconds));
  }

  std::atomic<int32_t> next_{0};
  int32_t n_ = 0;
  int64_t pass_ = 0;
};

// Units per thread of the dealt passes: enough that the last unit of a slow core is a
// small part of its share, few enough that the unit columns stay cheap to add.
inline constexpr int32_t units_per_thread = 4;

// How many units to cut a pass of n items into for a team of nt threads: per_thread
// units per thread, but never more units than items, and one unit for one thread (the
// pass then runs as a plain loop).
inline int32_t unit_count(int64_t n, int32_t nt, int32_t per_thread) {
  if (nt <= 1 || n <= 1) return 1;
  return static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(nt) * per_thread));
}

// Items i0..i1 (from 1) of unit u when n items are cut evenly into nunit units.
struct Run {
  int32_t i0, i1;
};
inline Run even_run(int64_t n, int32_t nunit, int32_t u) {
  return {static_cast<int32_t>(n * u / nunit) + 1, static_cast<int32_t>(n * (u + 1) / nunit)};
}

// Bounds of nunit contiguous runs of the items first..last of about equal summed cost
// (cost(i) >= 0, one added per item): run u holds the items b[u] .. b[u + 1] - 1.
template <class Cost>
std::vector<int32_t> cost_bounds(int32_t first, int32_t last, int32_t nunit, Cost&& cost) {
  std::vector<int32_t> b(static_cast<size_t>(nunit) + 1, last + 1);
  b[0] = first;
  double total = 0.0;
  for (int32_t i = first; i <= last; ++i) total += 1.0 + static_cast<double>(cost(i));
  double acc = 0.0;
  int32_t u = 1;
  for (int32_t i = first; i <= last && u < nunit; ++i) {
    acc += 1.0 + static_cast<double>(cost(i));
    while (u < nunit && acc >= total * u / nunit) b[static_cast<size_t>(u++)] = i + 1;
  }
  return b;
}

// Result columns of the units of a pass: unit u adds what it finds into column u, over
// the rows lo .. hi - 1 it can touch, and after the pass the columns are added row by
// row in unit order into the columns of the team. With one unit the pass writes its
// target directly and no column is used.
class UnitColumns {
 public:
  // Before the region: n units, columns of ld rows.
  void shape(int32_t n, int64_t ld) {
    n_ = n;
    ld_ = ld;
    const size_t need = n > 1 ? static_cast<size_t>(n) * static_cast<size_t>(ld) : 0;
    if (buf_.size() < need) buf_.resize(need);
    lo_.assign(static_cast<size_t>(n), 0);
    hi_.assign(static_cast<size_t>(n), 0);
  }
  int32_t size() const { return n_; }
  // By the thread running unit u: its column with rows lo .. hi - 1 at zero, or the
  // single unit's target.
  double* open(int32_t u, int64_t lo, int64_t hi, double* single) {
    if (n_ <= 1) return single;
    lo_[static_cast<size_t>(u)] = lo;
    hi_[static_cast<size_t>(u)] = hi;
    double* c = buf_.data() + static_cast<size_t>(u) * static_cast<size_t>(ld_);
    std::fill(c + lo, c + hi, 0.0);
    return c;
  }
  // By every thread of the region after the pass (a barrier first): rows 0 .. n - 1 of
  // the columns, in unit order, added to the column base + t * stride of the thread t
  // whose fixed block of rows they fall in.
  void add_into(double* base, int64_t stride, int64_t n) const {
    if (n_ <= 1) return;
#pragma omp barrier
    const int32_t nt = omp_get_num_threads(), me = omp_get_thread_num();
    const int64_t c0 = n * me / nt, c1 = n * (me + 1) / nt;
    double* dst = base + static_cast<int64_t>(me) * stride;
    for (int32_t u = 0; u < n_; ++u) {
      const int64_t a = std::max(c0, lo_[static_cast<size_t>(u)]), b = std::min(c1, hi_[static_cast<size_t>(u)]);
      const double* src = buf_.data() + static_cast<size_t>(u) * static_cast<size_t>(ld_);
      for (int64_t c = a; c < b; ++c) dst[c] += src[c];
    }
  }

 private:
  std::vector<double> buf_;
  std::vector<int64_t> lo_, hi_;
  int32_t n_ = 0;
  int64_t ld_ = 0;
};

// The unit columns of the dealt passes, kept from one pass to the next by the thread
// that opens their regions (the passes run one after another, never one inside
// another); the team of a region shares them through the reference.
inline UnitColumns& pass_columns() {
  thread_local UnitColumns columns;
  return columns;
}

}  // namespace quendar
