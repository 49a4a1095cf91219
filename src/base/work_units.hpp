// Work cut into a fixed number of units and dealt to the threads of a region as they
// come free. Each unit writes a result set of its own, so that whichever thread runs a
// unit the sums come out the same, bit for bit, from run to run; a thread that runs
// slowly (a core shared with other work) holds up only the unit it is running instead
// of a whole fixed share of the pass.
#pragma once

#include <omp.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace quendar {

// A thread that comes late to every dealt pass, so that the tests can show that the
// results do not depend on which thread runs which unit: with thread >= 0, that thread
// of the team sleeps the given time before it takes its first unit of each pass, or,
// with running, once it has taken it (the others then wait for that unit where they
// need its results).
struct HeldThread {
  int32_t thread = -1;
  int32_t microseconds = 0;
  bool running = false;
};
inline HeldThread held_thread;

// Passes dealt so far in the process: tells a thread that a pass is new to it.
inline std::atomic<int64_t> dealt_passes{0};
inline thread_local int64_t last_pass_taken = -1;

// The held thread's wait, once per pass (the first time the thread asks in it).
inline void hold_once(int64_t pass) {
  if (last_pass_taken == pass) return;
  last_pass_taken = pass;
  if (omp_get_thread_num() == held_thread.thread)
    std::this_thread::sleep_for(std::chrono::microseconds(held_thread.microseconds));
}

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
    if (held_thread.thread >= 0 && !held_thread.running) hold();
    if (next_.load(std::memory_order_relaxed) >= n_) return -1;
    const int32_t u = next_.fetch_add(1, std::memory_order_relaxed);
    if (u >= n_) return -1;
    if (held_thread.thread >= 0 && held_thread.running) hold();
    return u;
  }
  int32_t size() const { return n_; }

 private:
  void hold() { hold_once(pass_); }

  std::atomic<int32_t> next_{0};
  int32_t n_ = 0;
  int64_t pass_ = 0;
};

// A loop over n items that gives each thread of the team one contiguous run of them,
// the run a plain `omp for` would give it, so that a thread mostly reads what it wrote
// in the loops before (the mesh planes of its slab, say). A thread that has run
// through its own run takes items one at a time from the back of the run with the most
// items left, so that a thread that runs slowly holds the loop up by about one item
// instead of the rest of its run. Every item runs once; what it writes must not depend
// on the thread.
class ShareStealer {
 public:
  // Before the region: n items for a team of nt threads.
  ShareStealer(int32_t n, int32_t nt)
      : nt_(std::max(nt, 1)), shares_(new Share[static_cast<size_t>(std::max(nt, 1))]) {
    deal(n);
  }
  int32_t team() const { return nt_; }
  // Before another region: n items dealt anew to the same team, as a new dealer would.
  void deal(int32_t n) {
    pass_ = dealt_passes.fetch_add(1, std::memory_order_relaxed);
    const int64_t m = std::max(n, 0);
    for (int32_t t = 0; t < nt_; ++t)
      shares_[static_cast<size_t>(t)].range.store(
          pack(static_cast<uint32_t>(m * t / nt_), static_cast<uint32_t>(m * (t + 1) / nt_)),
          std::memory_order_relaxed);
  }
  ShareStealer(const ShareStealer&) = delete;
  ShareStealer& operator=(const ShareStealer&) = delete;

  // The next item for the calling thread: the front of its own share, else the back of
  // the fullest other share; -1 when none is left.
  int32_t take() {
    if (held_thread.thread >= 0 && !held_thread.running) hold_once(pass_);
    const int32_t i = next();
    if (i >= 0 && held_thread.thread >= 0 && held_thread.running) hold_once(pass_);
    return i;
  }

 private:
  int32_t next() {
    const int32_t me = omp_get_thread_num();
    if (me < nt_) {
      std::atomic<uint64_t>& own = shares_[static_cast<size_t>(me)].range;
      uint64_t r = own.load(std::memory_order_relaxed);
      while (front(r) < back(r))
        if (own.compare_exchange_weak(r, pack(front(r) + 1, back(r)), std::memory_order_relaxed))
          return static_cast<int32_t>(front(r));
    }
    for (;;) {
      int32_t victim = -1;
      uint32_t most = 0;
      for (int32_t t = 0; t < nt_; ++t) {
        const uint64_t r = shares_[static_cast<size_t>(t)].range.load(std::memory_order_relaxed);
        if (back(r) > front(r) && back(r) - front(r) > most) {
          most = back(r) - front(r);
          victim = t;
        }
      }
      if (victim < 0) return -1;
      std::atomic<uint64_t>& v = shares_[static_cast<size_t>(victim)].range;
      uint64_t r = v.load(std::memory_order_relaxed);
      while (front(r) < back(r))
        if (v.compare_exchange_weak(r, pack(front(r), back(r) - 1), std::memory_order_relaxed))
          return static_cast<int32_t>(back(r) - 1);
    }
  }

  // A share's items front .. back - 1 in one word, so that its owner and a thief
  // change it with one exchange.
  struct alignas(64) Share {
    std::atomic<uint64_t> range{0};
  };
  static uint64_t pack(uint32_t f, uint32_t b) { return static_cast<uint64_t>(b) << 32 | f; }
  static uint32_t front(uint64_t r) { return static_cast<uint32_t>(r); }
  static uint32_t back(uint64_t r) { return static_cast<uint32_t>(r >> 32); }

  int32_t nt_;
  std::unique_ptr<Share[]> shares_;
  int64_t pass_ = 0;
};

// Waits until another thread of the region has raised v to at least s, or stop() says
// the wait is over; returns the value last seen (below s when stopped). Spins briefly
// (the wait is for the end of one item), then gives the core up between looks and at
// last sleeps between them, so that a team with more threads than cores, or on cores
// shared with other programs, still moves on without taking their time.
template <class T, class Stop>
T wait_at_least(const std::atomic<T>& v, T s, Stop&& stop) {
  T now;
  for (int32_t look = 0; (now = v.load(std::memory_order_acquire)) < s; ++look) {
    if (stop()) return now;
    if (look < 4096) {
#if defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    } else if (look < 4096 + 256) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  return now;
}

// A loop over items 1..n dealt in chunks to the threads of a region as they come into
// it, with no barrier at its end: a thread that needs the loop's results waits until
// every chunk has been run (wait_done), not until the whole team has arrived, so that
// the threads that come first do the loop and one that comes late (its core taken by
// other work) finds it done and goes on at once. Whoever runs a chunk, it writes the
// same, so what the loop writes must not depend on the thread.
class DealtLoop {
 public:
  // Before the region: n items in chunks of up to `chunk`, none taken.
  void reset(int32_t n, int32_t chunk) {
    n_ = std::max(n, 0);
    chunk_ = std::max(chunk, 1);
    count_ = (n_ + chunk_ - 1) / chunk_;
    chunks_.reset(count_);
    done_.n.store(0, std::memory_order_relaxed);
  }
  // By any thread of the region, once or more: takes chunks and runs body(i0, i1) over
  // their items i0..i1 until every chunk is taken; returns without waiting for the
  // chunks other threads run.
  template <class Body>
  void run(Body&& body) {
    for (int32_t c = chunks_.take(); c >= 0; c = chunks_.take()) {
      const int32_t i0 = 1 + c * chunk_;
      body(i0, std::min(n_, i0 + chunk_ - 1));
      done_.n.fetch_add(1, std::memory_order_release);
    }
  }
  // By a thread of the region that has run (every chunk then taken): waits until
  // every chunk has been run; false if stop() ended the wait first.
  template <class Stop>
  bool wait_done(Stop&& stop) const {
    return wait_at_least(done_.n, count_, stop) >= count_;
  }

 private:
  struct alignas(64) Count {
    std::atomic<int32_t> n{0};
  };
  UnitDealer chunks_;
  Count done_;
  int32_t n_ = 0, chunk_ = 1, count_ = 0;
};

// Phases of items that run one after another within a region beside other dealt work:
// no item of a phase starts before every item of the phase before it has finished.
// The items of each phase are shared among the first `owners` threads of the team with
// stealing (a thread mostly reads what it wrote in the phase before), and any other
// thread that joins takes what is left from the back of the fullest share. Threads
// that find a phase's gate shut wait at it; every item runs once, by the thread that
// took it, so what an item writes must not depend on the thread.
class GatedPhases {
 public:
  using Body = std::function<void(int32_t phase, int32_t item)>;
  // Before the region: phases of the given item counts, each item run as body(p, i).
  // The dealers and gates of the last reset serve again where the phases and owners
  // are as many (a sweep resets its phases every time).
  void reset(const std::vector<int32_t>& sizes, int32_t owners, Body body) {
    owners_ = std::max(owners, 1);
    body_ = std::move(body);
    item_ns_.n.store(0, std::memory_order_relaxed);
    beside_ns_.n.store(0, std::memory_order_relaxed);
    size_.assign(sizes.begin(), sizes.end());
    const bool same = deal_.size() == sizes.size() && done_size_ == std::max<size_t>(sizes.size(), 1) &&
                      std::all_of(deal_.begin(), deal_.end(), [&](const auto& d) { return d->team() == owners_; });
    if (same) {
      for (size_t p = 0; p < sizes.size(); ++p) deal_[p]->deal(sizes[p]);
      for (size_t p = 0; p < done_size_; ++p) done_[p].n.store(0, std::memory_order_relaxed);
      return;
    }
    deal_.clear();
    for (const int32_t n : sizes) deal_.push_back(std::make_unique<ShareStealer>(n, owners_));
    done_size_ = std::max<size_t>(sizes.size(), 1);
    done_.reset(new Done[done_size_]);
  }
  int32_t owners() const { return owners_; }
  // Whether every item of every phase has run (after the region that joined them).
  bool done() const {
    for (size_t p = 0; p < size_.size(); ++p)
      if (done_[p].n.load(std::memory_order_acquire) < size_[p]) return false;
    return true;
  }
  // By any thread of the region, as often as it likes: takes and runs items phase by
  // phase until every item of the last phase is taken. An item is taken before its
  // gate is looked at, so a thread that comes after a phase is dealt out passes it by
  // without waiting.
  void join() {
    const int32_t np = static_cast<int32_t>(size_.size());
    for (int32_t p = 0; p < np; ++p)
      for (int32_t i = deal_[static_cast<size_t>(p)]->take(); i >= 0; i = deal_[static_cast<size_t>(p)]->take()) {
        if (p > 0) wait_at_least(done_[p - 1].n, size_[static_cast<size_t>(p) - 1], [] { return false; });
        run(p, i);
      }
  }
  // By a thread of the region once it has joined (every item then taken): waits until
  // every item has run.
  void wait_done() const {
    for (size_t p = 0; p < size_.size(); ++p) wait_at_least(done_[p].n, size_[p], [] { return false; });
  }
  // By any thread of the region between pieces of its other work: runs the items it
  // can take without waiting, phase by phase, and returns at the first phase whose
  // gate is shut (or once every item is taken). An item of a phase is taken only once
  // every item of the phase before it has finished, so that a thread with work of its
  // own left never waits here, while the phases' items go to every thread that comes
  // free between its pieces instead of to the owners alone.
  void help() {
    const int32_t np = static_cast<int32_t>(size_.size());
    for (int32_t p = 0; p < np; ++p) {
      if (p > 0 && done_[p - 1].n.load(std::memory_order_acquire) < size_[static_cast<size_t>(p) - 1]) return;
      for (int32_t i = deal_[static_cast<size_t>(p)]->take(); i >= 0; i = deal_[static_cast<size_t>(p)]->take())
        run(p, i);
    }
  }
  // The time the items took (summed over the threads that ran them, waits left out),
  // and the time of the other work beside them, which its threads report with
  // add_beside: together the share of the phases in the region's work, by which the
  // owners of the next such phases are chosen (phase_owners). Timing moves no result.
  void add_beside(std::chrono::steady_clock::duration d) {
    beside_ns_.n.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), std::memory_order_relaxed);
  }
  // Items' time / (items' time + beside), or -1 where neither was timed.
  double share() const {
    const double a = static_cast<double>(item_ns_.n.load(std::memory_order_relaxed));
    const double b = static_cast<double>(beside_ns_.n.load(std::memory_order_relaxed));
    return a + b > 0.0 ? a / (a + b) : -1.0;
  }

 private:
  struct alignas(64) Done {
    std::atomic<int32_t> n{0};
  };
  struct alignas(64) Nanoseconds {
    std::atomic<int64_t> n{0};
  };
  void run(int32_t p, int32_t i) {
    const auto t0 = std::chrono::steady_clock::now();
    body_(p, i);
    item_ns_.n.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count(),
        std::memory_order_relaxed);
    done_[p].n.fetch_add(1, std::memory_order_release);
  }
  Nanoseconds item_ns_, beside_ns_;
  int32_t owners_ = 1;
  Body body_;
  std::vector<int32_t> size_;
  std::vector<std::unique_ptr<ShareStealer>> deal_;
  std::unique_ptr<Done[]> done_;
  size_t done_size_ = 0;
};

// The owners of gated phases run beside other work in a team of nt threads, for phases
// that took the given share of the region's work the last times (GatedPhases::share,
// below 0 where none is known yet). The owners start on the phases while the others
// take the other work and come to the phases only between its pieces, so that the
// owners carry the phases' chain of gates: too few, and the region's end waits for the
// chain; too many, and they wait at its gates with nothing to take. The phases' share
// grows with the mesh against the pairs (a large box's mesh outgrows the caches).
// Measured with the mesh field of a full sweep beside its real-space pass: a box of 2197
// waters, its share 0.45-0.49 at 8 threads and 0.51-0.54 at 15, ran fastest with a
// quarter of the team; one of 10⁴ waters, its share 0.59-0.63 at 8 threads, with half.
// Between those shares the fraction of the team goes linearly from a quarter to a half
// (whole threads, rounded down); at least one owner, and one thread left for the other
// work. Without a share, a quarter.
inline constexpr double owners_low_share = 0.54, owners_high_share = 0.6;
inline int32_t phase_owners(int32_t nt, double share) {
  if (nt <= 1) return 1;
  double f = 0.25;
  if (share >= 0.0)
    f = 0.25 + 0.25 * std::clamp((share - owners_low_share) / (owners_high_share - owners_low_share), 0.0, 1.0);
  const auto k = static_cast<int32_t>(f * nt);
  return std::clamp(k, 1, nt - 1);
}

// Every item of the phases g by a team of nt threads in a region of their own, for a
// caller whose other work cannot take them beside it.
inline void join_on_team(GatedPhases& g, int32_t nt) {
#pragma omp parallel num_threads(nt) if (nt > 1)
  g.join();
}

// body(i) for the items i = 0..n-1 on a team of nt threads, in shares with stealing.
template <class Body>
void for_shares(int32_t n, int32_t nt, Body&& body) {
  if (nt <= 1 || n <= 1) {
    for (int32_t i = 0; i < n; ++i) body(i);
    return;
  }
  ShareStealer items(n, nt);
#pragma omp parallel num_threads(nt)
  for (int32_t i = items.take(); i >= 0; i = items.take()) body(i);
}

// Units per thread of the dealt passes: enough that the last unit of a slow core is a
// small part of its share, few enough that the unit columns stay cheap to add.
inline constexpr int32_t units_per_thread = 4;

// Up to this many values kept by a pass's units, one thread adds them after the region
// (UnitColumns::add_after) rather than the team at a barrier within it.
inline constexpr int64_t few_kept = int64_t{1} << 16;

// The team the unit counts are cut for: the host's cores. A pass is cut into as many
// units for one thread or a team of two as for a team of fifteen, so that the units,
// added in unit order, give the same sums bit for bit on any team; fifteen keeps the
// balance of a full host, and smaller teams pay only for adding more unit columns
// than they would need.
inline constexpr int32_t unit_team = 15;

// How many units to cut a pass of n items into whose units' sums are added in unit
// order: per_thread units per thread of unit_team whatever the team is, one thread
// included, but never more units than items. One thread then runs the same units in
// unit order and sums each as a team's unit is summed, so that its results are the
// same bits as a team's.
inline int32_t unit_count(int64_t n, int32_t /*nt*/, int32_t per_thread) {
  if (n <= 1) return 1;
  return static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(unit_team) * per_thread));
}

// The same for a pass whose items each write results of their own (no sum across
// items): the cut moves no bit, so one thread runs the pass as one plain loop.
inline int32_t item_units(int64_t n, int32_t nt, int32_t per_thread) {
  return nt <= 1 ? 1 : unit_count(n, nt, per_thread);
}

// Items i0..i1 (from 1) of unit u when n items are cut evenly into nunit units.
struct Run {
  int32_t i0, i1;
};
inline Run even_run(int64_t n, int32_t nunit, int32_t u) {
  return {static_cast<int32_t>(n * u / nunit) + 1, static_cast<int32_t>(n * (u + 1) / nunit)};
}

// Bounds of nunit contiguous runs of the items first..last, from running(i), the
// summed weight of the items first..i (non-decreasing, whole numbers): run u holds the
// items b[u] .. b[u + 1] - 1, and ends at the first item whose running weight reaches
// the share before(u) of the total (before(0) = 0, rising to 1), or past the last item
// where none does. A run's end is found by bisection from the end of the run before,
// so the running weights are read at a few items per run.
template <class Running, class Share>
std::vector<int32_t> bounds_by_running(int32_t first, int32_t last, int32_t nunit, Running&& running,
                                       Share&& before) {
  std::vector<int32_t> b(static_cast<size_t>(nunit) + 1, last + 1);
  b[0] = first;
  if (nunit <= 1 || last < first) return b;
  const double total = static_cast<double>(running(last));
  int32_t lo = first;
  for (int32_t u = 1; u < nunit; ++u) {
    const double share = total * before(u);
    int32_t a = lo, z = last + 1;
    while (a < z) {
      const int32_t m = a + (z - a) / 2;
      if (static_cast<double>(running(m)) >= share) z = m;
      else a = m + 1;
    }
    if (a > last) break;
    b[static_cast<size_t>(u)] = a + 1;
    lo = a;
  }
  return b;
}

// The same from the items' costs (cost(i) >= 0, whole numbers; one added per item).
// Each item's cost is read once, into running sums kept as integers (the costs read
// rows of the lists, and the cut runs before its pass on one thread: a sum of doubles
// waits on the latency of each addition).
template <class Cost, class Share>
std::vector<int32_t> cost_bounds_by(int32_t first, int32_t last, int32_t nunit, Cost&& cost, Share&& before) {
  if (nunit <= 1 || last < first) return bounds_by_running(first, last, nunit, [](int32_t) { return 0; }, before);
  thread_local std::vector<int64_t> sum;
  sum.resize(static_cast<size_t>(last - first + 1));
  int64_t acc = 0;
  for (int32_t i = first; i <= last; ++i) {
    static_assert(std::is_integral_v<decltype(cost(i))>, "costs are whole numbers");
    acc += 1 + static_cast<int64_t>(cost(i));
    sum[static_cast<size_t>(i - first)] = acc;
  }
  const int64_t* s = sum.data();
  return bounds_by_running(first, last, nunit, [s, first](int32_t i) { return s[i - first]; }, before);
}

// Runs of about equal summed cost.
template <class Cost>
std::vector<int32_t> cost_bounds(int32_t first, int32_t last, int32_t nunit, Cost&& cost) {
  return cost_bounds_by(first, last, nunit, cost, [nunit](int32_t u) { return static_cast<double>(u) / nunit; });
}

// Runs for a pass whose units are dealt in order as threads come free: unit u holds
// about (2 (nunit - u) - 1) / nunit² of the summed cost, so that the first units are
// twice the mean and the last a small part of it (as guided scheduling does). A thread
// that is slow or comes free late then ends the pass with a small unit, instead of one
// as large as any other. dealt_share(nunit)(u) is the share of the cost before unit u.
inline auto dealt_share(int32_t nunit) {
  return [nunit](int32_t u) {
    const double f = 1.0 - static_cast<double>(u) / nunit;
    return 1.0 - f * f;
  };
}
template <class Cost>
std::vector<int32_t> dealt_cost_bounds(int32_t first, int32_t last, int32_t nunit, Cost&& cost) {
  return cost_bounds_by(first, last, nunit, cost, dealt_share(nunit));
}

// The row starts of a store formed for the items first..last: row[0] = 0 and row[k]
// the summed cost of the items first .. first + k - 1, the sum kept in a register (a
// sum through the row before waits on the store of each start).
template <class Cost>
void running_row_starts(int32_t first, int32_t last, Cost&& cost, int64_t* row) {
  int64_t acc = 0;
  row[0] = 0;
  for (int32_t i = first; i <= last; ++i) {
    acc += cost(i);
    row[i - first + 1] = acc;
  }
}

// The same runs as dealt_cost_bounds from those row starts, without reading the costs
// again.
inline std::vector<int32_t> dealt_bounds_from_rows(int32_t first, int32_t last, int32_t nunit, const int64_t* row) {
  return bounds_by_running(
      first, last, nunit, [row, first](int32_t i) { return row[i - first + 1] + (i - first + 1); },
      dealt_share(nunit));
}

// Units write their sums into a zeroed column and hand it back as blocks of eight rows
// (lo, lo + 8, ..., the last one ending at hi): a block holding a written row (any bit
// set) is added, the others passed over. Most of a unit's column is never written.
inline constexpr int64_t written_block = 8;

// The first block of the column z at or after r (a block start) that holds a written
// row, or hi where none does. Four blocks are tested at once (their values OR-ed
// together) as long as none of them is written, then each.
inline int64_t first_written_block(const double* z, int64_t r, int64_t hi) {
  constexpr int64_t block = written_block;
#if defined(__AVX__)
  for (; r + 4 * block <= hi; r += 4 * block) {
    __m256d a = _mm256_loadu_pd(z + r);
    for (int64_t q = 4; q < 4 * block; q += 4) a = _mm256_or_pd(a, _mm256_loadu_pd(z + r + q));
    const __m256i b = _mm256_castpd_si256(a);
    if (!_mm256_testz_si256(b, b)) break;
  }
#endif
  for (; r < hi; r += block) {
#if defined(__AVX__)
    if (r + block <= hi) {
      const __m256i b = _mm256_castpd_si256(_mm256_or_pd(_mm256_loadu_pd(z + r), _mm256_loadu_pd(z + r + 4)));
      if (!_mm256_testz_si256(b, b)) return r;
      continue;
    }
#endif
    uint64_t any = 0;
    const int64_t end = std::min(r + block, hi);
    for (int64_t q = r; q < end; ++q) any |= std::bit_cast<uint64_t>(z[q]);
    if (any != 0) return r;
  }
  return hi;
}

// Rows r0 .. r1 - 1 of z added into t, and z back to zero there.
inline void add_and_clear(double* __restrict t, double* __restrict z, int64_t r0, int64_t r1) {
#pragma omp simd
  for (int64_t r = r0; r < r1; ++r) {
    t[r] += z[r];
    z[r] = 0.0;
  }
}

// The blocks of the column z that hold a written row added into t, and z back to zero
// there. Rows of z that were never written are zero: adding them changes no row of t
// that is not -0.0, and no gradient or field row is (they are sums begun at +0.0, and
// adding to or taking from a number that is not -0.0 never gives -0.0), so that this adds what adding each
// written row alone would, in the same order per row.
inline void add_written_blocks(double* __restrict t, double* __restrict z, int64_t lo, int64_t hi) {
  constexpr int64_t block = written_block;
  int64_t r = lo;
#if defined(__AVX__)
  // Four blocks at a time, tested together, then each from the values loaded.
  for (; r + 4 * block <= hi; r += 4 * block) {
    const double* zr = z + r;
    const __m256d v0 = _mm256_loadu_pd(zr), v1 = _mm256_loadu_pd(zr + 4), v2 = _mm256_loadu_pd(zr + 8),
                  v3 = _mm256_loadu_pd(zr + 12), v4 = _mm256_loadu_pd(zr + 16), v5 = _mm256_loadu_pd(zr + 20),
                  v6 = _mm256_loadu_pd(zr + 24), v7 = _mm256_loadu_pd(zr + 28);
    const __m256d b0 = _mm256_or_pd(v0, v1), b1 = _mm256_or_pd(v2, v3), b2 = _mm256_or_pd(v4, v5),
                  b3 = _mm256_or_pd(v6, v7);
    const __m256i all = _mm256_castpd_si256(_mm256_or_pd(_mm256_or_pd(b0, b1), _mm256_or_pd(b2, b3)));
    if (_mm256_testz_si256(all, all)) continue;
    auto put = [t, z, r](int64_t q, __m256d b, __m256d a0, __m256d a1) {
      const __m256i bi = _mm256_castpd_si256(b);
      if (_mm256_testz_si256(bi, bi)) return;
      double* tq = t + r + q;
      _mm256_storeu_pd(tq, _mm256_add_pd(_mm256_loadu_pd(tq), a0));
      _mm256_storeu_pd(tq + 4, _mm256_add_pd(_mm256_loadu_pd(tq + 4), a1));
      _mm256_storeu_pd(z + r + q, _mm256_setzero_pd());
      _mm256_storeu_pd(z + r + q + 4, _mm256_setzero_pd());
    };
    put(0, b0, v0, v1);
    put(block, b1, v2, v3);
    put(2 * block, b2, v4, v5);
    put(3 * block, b3, v6, v7);
  }
#endif
  for (r = first_written_block(z, r, hi); r < hi; r = first_written_block(z, r + block, hi)) {
    if (r + block <= hi) {
#pragma omp simd
      for (int64_t q = 0; q < block; ++q) {
        t[r + q] += z[r + q];
        z[r + q] = 0.0;
      }
    } else {
      for (int64_t q = r; q < hi; ++q) {
        t[q] += z[q];
        z[q] = 0.0;
      }
    }
  }
}

// The runs of blocks of eight rows a unit writes, known from the rows it reads (its
// owners' and partners' places) instead of searched for in its column: each place
// marks its block, and take hands the marked blocks back as runs of rows and clears
// their marks. One set per thread (written_marks), for columns of up to ld rows.
class WrittenMarks {
 public:
  void reserve(int64_t ld) {
    ld_ = ld;
    const size_t nb = static_cast<size_t>((ld + written_block - 1) / written_block);
    if (mark_.size() < nb) mark_.resize(nb, 0);
  }
  // Marks the block of row r (0 <= r < ld).
  void mark(int64_t r) { mark_[static_cast<size_t>(r / written_block)] = 1; }
  // Marks the blocks of the partners of the n entries e of a row in a column of
  // places rows per site (partner j at rows places (j - 1) on, within one block); F
  // reads the entries (F::partner).
  template <class F>
  void mark_partners(const int32_t* e, int32_t n, int64_t places) {
    uint8_t* __restrict m = mark_.data();
    for (int32_t k = 0; k < n; ++k) m[places * (F::partner(e, k) - 1) / written_block] = 1;
  }
  // The marked blocks among those of rows lo .. hi - 1 (every mark lies there) as runs
  // [start, end) of rows in increasing order, appended to runs; the last run ends at
  // ld at most. Their marks are cleared.
  void take(int64_t lo, int64_t hi, std::vector<int64_t>& runs) {
    hi = std::min(hi, ld_);
    if (hi <= lo) return;
    uint8_t* __restrict m = mark_.data();
    const int64_t b1 = (hi - 1) / written_block + 1;
    for (int64_t b = lo / written_block; b < b1; ++b) {
      if (!m[b]) continue;
      const int64_t b0 = b;
      while (b < b1 && m[b]) m[b++] = 0;
      runs.push_back(b0 * written_block);
      runs.push_back(std::min(b * written_block, ld_));
    }
  }

 private:
  std::vector<uint8_t> mark_;
  int64_t ld_ = 0;
};
inline WrittenMarks& written_marks() {
  thread_local WrittenMarks marks;
  return marks;
}

// Result columns of the units of a pass: unit u adds what it finds into the column
// that open hands it, over the rows lo .. hi - 1 it can touch, and close(u) keeps the
// rows it really wrote; after the pass they are added row by row in unit order into
// the columns of the team. With one unit and one thread the pass writes its target
// directly. One unit with more threads goes through a column like several: whichever
// thread takes it, its sums land in the same columns. Several units on one thread run
// in unit order, each into the scratch column, which close adds straight into the
// target open was given (the rows a team's unit keeps, in the same order, so the
// same bits) instead of keeping them for add_into.
//
// The column a unit writes is its thread's scratch column, all zeros when handed out.
// close finds the runs of blocks of eight rows in which the unit wrote a row (any bit
// set), keeps their values in the unit's own block and clears them again: a unit that
// touches a third of the rows (the neighbours of a slab of atoms) keeps about a third
// of a column, and the scratch columns are one per thread instead of one per unit.
// The values kept are the same bits whichever thread ran the unit.
class UnitColumns {
 public:
  // Before the region: n units run by a team of nt threads, columns of ld rows.
  void shape(int32_t n, int64_t ld, int32_t nt) {
    n_ = n;
    ld_ = ld;
    direct_ = n <= 1 && nt <= 1;
    alone_ = nt <= 1;
    target_ = nullptr;
    // The one-thread column of the last pass is zero once its rows are added; cleared
    // here as well, for a pass that stopped before it added them.
    if (summed_) std::fill(summed_col_.begin(), summed_col_.end(), 0.0);
    summed_ = false;
    if (direct_) return;
    if (scratch_.size() < static_cast<size_t>(nt)) scratch_.resize(static_cast<size_t>(nt));
    if (kept_.size() < static_cast<size_t>(n)) kept_.resize(static_cast<size_t>(n));
    for (int32_t u = 0; u < n; ++u) {
      Kept& k = kept_[static_cast<size_t>(u)];
      k.start.clear();
      k.at.clear();
      k.values.clear();
      k.reach_lo = 0;
      k.reach_hi = ld;
    }
    // A new pass number, so that the units' marks of the last pass read as not closed
    // (0 is no pass's: the marks start there).
    if (++pass_ == 0) ++pass_;
    if (closed_size_ < n) {
      closed_.reset(new Closed[static_cast<size_t>(n)]);
      closed_size_ = n;
    }
  }
  // Before the region, for a unit whose rows are known ahead: unit u writes only rows
  // lo .. hi - 1, so that add_closed passes it by, without waiting for it, in rows
  // outside them.
  void expect(int32_t u, int64_t lo, int64_t hi) {
    if (direct_) return;
    Kept& k = kept_[static_cast<size_t>(u)];
    k.reach_lo = std::max<int64_t>(lo, 0);
    k.reach_hi = std::min(hi, ld_);
  }
  int32_t size() const { return n_; }
  // Whether the one unit of a one-thread pass writes its target itself (open returns
  // it), so that add_into adds nothing.
  bool direct() const { return direct_; }
  // By a thread of the region: the fixed block c0 .. c1 - 1 of rows 0 .. n - 1 that
  // add_into adds for it.
  static void thread_rows(int64_t n, int64_t& c0, int64_t& c1) {
    const int64_t nt = omp_get_num_threads(), me = omp_get_thread_num();
    c0 = n * me / nt;
    c1 = n * (me + 1) / nt;
  }
  // By the thread running unit u: a column with rows lo .. hi - 1 at zero (every row of
  // it is zero), or, for the one unit of a one-thread pass, its target.
  double* open(int32_t u, int64_t lo, int64_t hi, double* single) {
    if (direct_) return single;
    rows(u, lo, hi);
    target_ = alone_ ? single : nullptr;
    std::vector<double>& s = scratch_[static_cast<size_t>(omp_get_thread_num())];
    if (s.size() < static_cast<size_t>(ld_)) s.assign(static_cast<size_t>(ld_), 0.0);
    return s.data();
  }
  // The same for a unit that writes into a column of the running thread's own (ld
  // rows, all zero when the unit starts), handed to close(u, c) after the unit. On one
  // thread each unit's rows are added at its close into a column of the set's own, in
  // unit order, and add_into or add_rows adds that column once: the same bits as a
  // team's where their column is zero in those rows (a column the units' own thread
  // leaves at zero, as the tree's passes do).
  void open_own(int32_t u, int64_t lo, int64_t hi) {
    if (direct_) return;
    rows(u, lo, hi);
    target_ = nullptr;
    if (!alone_) return;
    if (summed_col_.size() < static_cast<size_t>(ld_)) summed_col_.assign(static_cast<size_t>(ld_), 0.0);
    target_ = summed_col_.data();
    summed_ = true;
  }
  // By the thread that ran unit u, after its last write: the runs of rows it wrote move
  // into the unit's block (runs closer than a few rows are kept as one, zeros between),
  // leaving the column zero.
  void close(int32_t u) {
    if (direct_) return;
    close(u, scratch_[static_cast<size_t>(omp_get_thread_num())].data());
  }
  // The same from the thread's own column c of a unit opened by open_own.
  void close(int32_t u, double* c) {
    if (direct_) return;
    Kept& k = kept_[static_cast<size_t>(u)];
    // The rows are searched a block at a time, the bits of a block's values OR-ed
    // together: a run is a stretch of blocks holding a written row, kept with the zeros
    // within its blocks (which add nothing).
    constexpr int64_t block = written_block;
    const int64_t hi = k.hi;
    auto written = [c, hi](int64_t r) {
      uint64_t any = 0;
      if (r + block <= hi) {
        for (int64_t q = 0; q < block; ++q) any |= std::bit_cast<uint64_t>(c[r + q]);
      } else {
        for (int64_t q = r; q < hi; ++q) any |= std::bit_cast<uint64_t>(c[q]);
      }
      return any != 0;
    };
    k.start.clear();
    k.at.clear();
    k.values.clear();
    if (target_) {
      // One thread: each block holding a written row into the target now, as
      // add_into would add the runs of such blocks, and back to zero.
      add_written_blocks(target_, c, k.lo, hi);
      return;
    }
    for (int64_t r = first_written_block(c, k.lo, hi); r < hi; r = first_written_block(c, r, hi)) {
      int64_t end = r + block;
      while (end < hi && written(end)) end += block;
      end = std::min(end, hi);
      keep_run(k, c, r, end);
      r = end;
    }
    mark_closed(u);
  }
  // close(u) when every row the unit wrote lies in one of the runs of rows
  // [run[2m], run[2m + 1]) (nrun of them, in increasing rows, apart from each other),
  // known from what it read: those runs are added or kept as they stand, with no
  // search. A run may hold rows left at zero, which add nothing, as within a block.
  void close_runs(int32_t u, const int64_t* run, size_t nrun) {
    if (direct_) return;
    Kept& k = kept_[static_cast<size_t>(u)];
    double* c = scratch_[static_cast<size_t>(omp_get_thread_num())].data();
    k.start.clear();
    k.at.clear();
    k.values.clear();
    if (target_) {
      for (size_t m = 0; m < nrun; ++m) add_and_clear(target_, c, run[2 * m], run[2 * m + 1]);
      return;
    }
    for (size_t m = 0; m < nrun; ++m) keep_run(k, c, run[2 * m], run[2 * m + 1]);
    mark_closed(u);
  }
  // close(u) when the unit wrote only rows lo .. hi - 1 (found as it ran): only those
  // are searched.
  void close(int32_t u, int64_t lo, int64_t hi) {
    if (direct_) return;
    Kept& k = kept_[static_cast<size_t>(u)];
    k.lo = std::max(k.lo, lo);
    k.hi = std::min(k.hi, hi);
    close(u);
  }
  // By every thread of the region after the pass (a barrier first): rows 0 .. n - 1 of
  // the units, in unit order, added to the column base + t * stride of the thread t
  // whose fixed block of rows they fall in. With stride 0 every row lands in the one
  // column base: the gradient passes add there, so that each row's sums from every
  // pass meet in one column, in pass and unit order, whatever the team's size; a
  // region that writes that column again after the call waits at a barrier first.
  void add_into(double* base, int64_t stride, int64_t n) const {
    if (direct_) return;
#pragma omp barrier
    int64_t c0, c1;
    thread_rows(n, c0, c1);
    add_rows(base + static_cast<int64_t>(omp_get_thread_num()) * stride, c0, c1);
  }
  // The rows r0 .. r1 - 1 of the units, in unit order, added into base (row r at
  // base[r]), with no barrier: for a region whose threads each add a block of rows of
  // their own once every unit has closed (after a barrier of the caller's), the same
  // additions as add_into's.
  void add_rows(double* base, int64_t r0, int64_t r1) const {
    if (direct_ || r1 <= r0) return;
    if (summed_) {
      // One thread: the units' rows, already summed in unit order, and back to zero.
      add_and_clear(base, summed_col_.data(), r0, std::min<int64_t>(r1, static_cast<int64_t>(summed_col_.size())));
      return;
    }
    for (int32_t u = 0; u < n_; ++u) add_unit_rows(kept_[static_cast<size_t>(u)], base, r0, r1);
  }
  // The same additions as add_rows(base, r0, r1), by a thread of the region once the
  // units are all taken, with no barrier before it: each unit's rows are added once
  // that unit has closed, in unit order, and the thread waits for a unit still running
  // only where the unit may write rows r0 .. r1 - 1 (all of them, unless expect said
  // otherwise). A thread whose rows the last units do not write adds its rows while
  // those units run, and one whose rows they write adds the units before them
  // meanwhile: the sums overlap the units' uneven ends instead of following them.
  // Every unit of the pass must close (its thread never waits on this one's).
  void add_closed(double* base, int64_t r0, int64_t r1) const {
    if (direct_ || r1 <= r0) return;
    if (alone_) {
      add_rows(base, r0, r1);
      return;
    }
    for (int32_t u = 0; u < n_; ++u) {
      const Kept& k = kept_[static_cast<size_t>(u)];
      if (k.reach_hi <= r0 || k.reach_lo >= r1) continue;
      wait_closed(u);
      add_unit_rows(k, base, r0, r1);
    }
  }
  // add_into(base, 0, n) without its barrier: each thread adds its fixed block of the
  // rows 0 .. n - 1 as the units close (add_closed), the same additions.
  void add_closed_into(double* base, int64_t n) const {
    int64_t c0, c1;
    thread_rows(n, c0, c1);
    add_closed(base, c0, c1);
  }

  // The same sums as add_into(base, 0, n), by the one thread that opened the region,
  // after it: every row takes the units' values in unit order, the same bits, without
  // the barrier the team's addition waits at. For a pass whose units keep few rows,
  // where a barrier costs more than the additions.
  void add_after(double* base) const {
    if (direct_) return;
    for (int32_t u = 0; u < n_; ++u) {
      const Kept& k = kept_[static_cast<size_t>(u)];
      for (size_t p = 0; p < k.at.size(); ++p) {
        const int64_t r0 = k.start[2 * p], r1 = k.start[2 * p + 1];
        const double* v = k.values.data() + k.at[p];
        for (int64_t c = r0; c < r1; ++c) base[c] += v[c - r0];
      }
    }
  }

 private:
  void rows(int32_t u, int64_t lo, int64_t hi) {
    Kept& k = kept_[static_cast<size_t>(u)];
    k.lo = std::max<int64_t>(lo, 0);
    k.hi = std::min(hi, ld_);
  }
  // What a unit wrote: runs [start[2m], start[2m + 1]) of rows, their values one after
  // another; the rows lo .. hi - 1 it may write, and reach_lo .. reach_hi - 1 those it
  // was known ahead to write (expect).
  struct Kept {
    std::vector<int64_t> start;
    std::vector<int64_t> at;  // where each run's values start
    std::vector<double> values;
    int64_t lo = 0, hi = 0;
    int64_t reach_lo = 0, reach_hi = 0;
  };
  // Unit k's runs within rows r0 .. r1 - 1 added into base.
  static void add_unit_rows(const Kept& k, double* base, int64_t r0, int64_t r1) {
    // The runs in increasing rows: from the first that ends past r0 to the last that
    // starts before r1.
    const size_t nrun = k.at.size();
    size_t lo = 0, hi = nrun;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (k.start[2 * mid + 1] <= r0)
        lo = mid + 1;
      else
        hi = mid;
    }
    for (size_t p = lo; p < nrun && k.start[2 * p] < r1; ++p) {
      const int64_t q0 = k.start[2 * p], q1 = k.start[2 * p + 1];
      const int64_t a = std::max(r0, q0), b = std::min(r1, q1);
      const double* v = k.values.data() + k.at[p];
      // The unit's kept values never overlap the team's columns.
#pragma omp simd
      for (int64_t c = a; c < b; ++c) base[c] += v[c - q0];
    }
  }
  // By the thread that closed unit u, once its kept rows are written: add_closed may
  // add them.
  void mark_closed(int32_t u) {
    closed_[u].pass.store(pass_, std::memory_order_release);
    closed_[u].pass.notify_all();
  }
  // Until unit u has closed in this pass: a short spin (a unit's end is often near),
  // then asleep in the kernel until the close wakes the waiters, so that threads that
  // wait for a late unit leave the cores to it and to other programs (a wait that
  // spins and yields for long took them from a unit's thread on a busy host).
  void wait_closed(int32_t u) const {
    const std::atomic<uint32_t>& m = closed_[u].pass;
    for (int32_t look = 0; look < closed_spin; ++look) {
      if (m.load(std::memory_order_acquire) == pass_) return;
#if defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    }
    for (uint32_t v = m.load(std::memory_order_acquire); v != pass_; v = m.load(std::memory_order_acquire))
      m.wait(v, std::memory_order_acquire);
  }
  static constexpr int32_t closed_spin = 1000;
  // The pass in which a unit last closed, on a line of its own (each is written once a
  // pass and read by the threads adding its rows).
  struct alignas(64) Closed {
    std::atomic<uint32_t> pass{0};
  };
  std::unique_ptr<Closed[]> closed_;
  int32_t closed_size_ = 0;
  uint32_t pass_ = 0;
  // Rows r0 .. r1 - 1 of the scratch column c kept as the unit's next run, and c back
  // to zero there.
  static void keep_run(Kept& k, double* c, int64_t r0, int64_t r1) {
    k.start.push_back(r0);
    k.start.push_back(r1);
    k.at.push_back(static_cast<int64_t>(k.values.size()));
    k.values.insert(k.values.end(), c + r0, c + r1);
    std::fill(c + r0, c + r1, 0.0);
  }
  std::vector<std::vector<double>> scratch_;
  std::vector<Kept> kept_;
  int32_t n_ = 0;
  int64_t ld_ = 0;
  bool direct_ = true;  // one unit, one thread: no columns of its own
  bool alone_ = true;   // one thread: each unit added at its close
  double* target_ = nullptr;  // where the open unit of a lone thread is added
  // One thread's units of open_own, summed in unit order until they are added.
  mutable std::vector<double> summed_col_;
  mutable bool summed_ = false;
};

// The unit columns of the dealt passes, kept from one pass to the next by the thread
// that opens their regions (the passes run one after another, never one inside
// another); the team of a region shares them through the reference.
inline UnitColumns& pass_columns() {
  thread_local UnitColumns columns;
  return columns;
}

// A second set, for a pass that adds into two gradient levels at once.
inline UnitColumns& second_pass_columns() {
  thread_local UnitColumns columns;
  return columns;
}

}  // namespace quendar
