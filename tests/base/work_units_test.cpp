// The unit dealer, the shares with stealing, the cut of a pass into runs of equal
// cost, and the unit columns: every unit runs once, and the columns add up in unit
// order whichever thread ran which unit.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/work_units.hpp"
#include "support/held_thread.hpp"

namespace quendar::test {
namespace {

TEST(UnitDealer, EveryUnitOnceInIncreasingOrderPerThread) {
  for (int nt : {1, 3, 4}) {
    for (int32_t n : {0, 1, 5, 64}) {
      for (int held : {-1, 1}) {
        HoldThread hold(held, 2000);
        UnitDealer dealer(n);
        std::vector<int> runs(static_cast<size_t>(n), 0);
        int disordered = 0;
#pragma omp parallel num_threads(nt)
        {
          int32_t last = -1;
          for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
#pragma omp atomic
            ++runs[static_cast<size_t>(u)];
            if (u <= last) {
#pragma omp atomic
              ++disordered;
            }
            last = u;
          }
        }
        for (int32_t u = 0; u < n; ++u) EXPECT_EQ(runs[static_cast<size_t>(u)], 1) << nt << " " << n << " " << u;
        EXPECT_EQ(disordered, 0);
        EXPECT_EQ(dealer.take(), -1);
      }
    }
  }
}

// Every item once, whichever thread takes it; a thread held back before its first item
// finds its share taken by the others, and one held once it has taken an item keeps
// only that one of its share while the others take the rest.
TEST(ShareStealer, EveryItemOnceAndAHeldThreadsShareTakenByOthers) {
  for (int nt : {1, 3, 4}) {
    for (int32_t n : {0, 1, 5, 64}) {
      for (int held : {-1, 1}) {
        for (bool running : {false, true}) {
          // Held long enough that the others, however the machine schedules them,
          // come to its share before it wakes.
          HoldThread hold(held, 50000, running);
          std::vector<int> runs(static_cast<size_t>(n), 0), by(static_cast<size_t>(n), -1);
          for_shares(n, nt, [&](int32_t i) {
#pragma omp atomic
            ++runs[static_cast<size_t>(i)];
            by[static_cast<size_t>(i)] = omp_get_thread_num();
          });
          for (int32_t i = 0; i < n; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)], 1) << nt << " " << n << " " << i;
          if (held < 0 || nt == 1 || n < 2 * nt) continue;
          // The held thread's share: items n/nt .. 2n/nt - 1.
          int own = 0;
          for (int32_t i = n / nt; i < 2 * n / nt; ++i) own += by[static_cast<size_t>(i)] == held;
          EXPECT_LT(own, 2 * n / nt - n / nt) << nt << " " << n << " running " << running;
        }
      }
    }
  }
}

// Phases run beside other work: every item once, and no item of a phase starts before
// every item of the phase before it has finished, whether the threads that share the
// items are all of the team or some of it (the others joining after work of their
// own, and taking the open items between its pieces or not), with a thread held before
// or within its items. Each item reads the count of finished items of the phase before
// it and adds one to its own phase's count. One set of phases is reset for every run,
// with other item counts or owners in turn, as a sweep resets its phases.
TEST(GatedPhases, EveryItemOnceAfterThePhaseBeforeIt) {
  const std::vector<int32_t> counts[2] = {{3, 0, 16, 1, 40}, {7, 2, 0, 25, 1}};
  GatedPhases phases;
  for (int nt : {1, 3, 4}) {
    for (int owners : {1, 2, nt}) {
      for (int held : {-1, 0, nt - 1}) {
        for (int mode = 0; mode < 4; ++mode) {
          const bool running = (mode & 1) != 0, helping = (mode & 2) != 0;
          const std::vector<int32_t>& sizes = counts[running ? 1 : 0];
          HoldThread hold(held, 2000, running);
          std::vector<std::vector<int>> runs(sizes.size());
          for (size_t p = 0; p < sizes.size(); ++p) runs[p].assign(static_cast<size_t>(sizes[p]), 0);
          std::vector<std::atomic<int32_t>> finished(sizes.size());
          std::atomic<int32_t> early{0};
          phases.reset(sizes, owners, [&](int32_t p, int32_t i) {
            if (p > 0 && finished[static_cast<size_t>(p) - 1].load() != sizes[static_cast<size_t>(p) - 1]) ++early;
            // Long enough that a thread that comes to the next phase meanwhile waits.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
#pragma omp atomic
            ++runs[static_cast<size_t>(p)][static_cast<size_t>(i)];
            ++finished[static_cast<size_t>(p)];
          });
#pragma omp parallel num_threads(nt)
          {
            if (omp_get_thread_num() < phases.owners()) phases.join();
            // Work of the thread's own in four pieces, the open items taken between
            // them or not, then the rest of the phases.
            for (int piece = 0; piece < 4; ++piece) {
              std::this_thread::sleep_for(std::chrono::microseconds(50));
              if (helping) phases.help();
            }
            phases.join();
          }
          const std::string where = std::to_string(nt) + " threads, " + std::to_string(owners) + " owners, held " +
                                    std::to_string(held) + (running ? " running" : "") + (helping ? " helping" : "");
          EXPECT_EQ(early.load(), 0) << where;
          for (size_t p = 0; p < sizes.size(); ++p)
            for (int r : runs[p]) EXPECT_EQ(r, 1) << where << ", phase " << p;
        }
      }
    }
  }
}

// A thread that takes the open items between pieces of its own work never waits at a
// shut gate: while an owner holds the only item of the first phase until the other
// thread is back from help(), that thread comes back at once, without the second
// phase's items, and the owner's item then runs them all. Holding on a gate would keep
// the owner's item waiting to its time limit.
TEST(GatedPhases, TakingOpenItemsNeverWaitsAtAShutGate) {
  GatedPhases phases;
  std::atomic<bool> started{false}, back{false};
  std::atomic<int32_t> second_by_helper{0}, second{0};
  bool came_back_first = false;
  phases.reset({1, 6}, 1, [&](int32_t p, int32_t) {
    if (p == 1) {
      ++second;
      if (omp_get_thread_num() != 0) ++second_by_helper;
      return;
    }
    started.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!back.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    came_back_first = back.load();
  });
#pragma omp parallel num_threads(2)
  {
    if (omp_get_thread_num() == 0) {
      phases.join();
    } else {
      // Once the owner holds the first item, so that the gate of the second is shut.
      while (!started.load()) std::this_thread::yield();
      phases.help();
      back.store(true);
    }
  }
  EXPECT_TRUE(came_back_first);
  EXPECT_EQ(second.load(), 6);
  EXPECT_EQ(second_by_helper.load(), 0);
}

// The phases' share of a region's work: their items' time (a thread's wait at a gate
// left out) against the time the other work reports. Each of four items sleeps 2 ms,
// so the items took at least 8 ms, and the other work reports 8 ms: a share of at least
// one half (and at most 1), whatever else the host runs. A reset forgets both, so that
// a share is that of the phases set up last.
TEST(GatedPhases, ShareOfTheRegionsWork) {
  GatedPhases phases;
  EXPECT_LT(phases.share(), 0.0);
  phases.reset({2, 2}, 1, [](int32_t, int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  EXPECT_LT(phases.share(), 0.0);
#pragma omp parallel num_threads(2)
  {
    if (omp_get_thread_num() == 0) {
      phases.join();
    } else {
      phases.add_beside(std::chrono::milliseconds(8));
      phases.join();
    }
  }
  EXPECT_TRUE(phases.done());
  EXPECT_GE(phases.share(), 0.5);
  EXPECT_LE(phases.share(), 1.0);
  phases.reset({2, 2}, 1, [](int32_t, int32_t) {});
  EXPECT_LT(phases.share(), 0.0);
  phases.add_beside(std::chrono::milliseconds(1));
  EXPECT_EQ(phases.share(), 0.0);
}

// The owners by the phases' share: a quarter of the team up to the small box's share,
// half from the large box's on, whole threads in between, at least one owner and one
// thread left for the other work; no share (or a NaN) keeps a quarter.
TEST(GatedPhases, OwnersFollowThePhasesShare) {
  struct Case {
    int32_t nt;
    double share;
    int32_t want;
  };
  for (const Case& c : {Case{1, 0.9, 1}, Case{2, -1.0, 1}, Case{2, 0.9, 1}, Case{3, 0.0, 1}, Case{4, 0.9, 2},
                        Case{8, -1.0, 2}, Case{8, std::nan(""), 2}, Case{8, 0.0, 2}, Case{8, owners_low_share, 2},
                        Case{8, 0.58, 3}, Case{8, owners_high_share, 4}, Case{8, 1.0, 4}, Case{8, 7.0, 4},
                        Case{15, -1.0, 3}, Case{15, 0.3, 3}, Case{15, 0.53, 3}, Case{15, 0.58, 6}, Case{15, 0.95, 7}}) {
    EXPECT_EQ(phase_owners(c.nt, c.share), c.want) << c.nt << " threads, share " << c.share;
  }
}

// For any team, one thread included, the same count (that of a full host), never
// more than the items; a pass whose items keep their own results takes one unit on
// one thread.
TEST(UnitDealer, CountsForATeam) {
  struct Case {
    int64_t n;
    int32_t nt, per;
    int32_t want, want_items;
  };
  for (const Case& c : {Case{1000, 1, 4, 60, 1}, Case{1000, 2, 4, 60, 60}, Case{1000, 8, 4, 60, 60},
                        Case{1000, 15, 4, 60, 60}, Case{1000, 3, 16, 240, 240}, Case{1000, 1, 16, 240, 1},
                        Case{10, 8, 4, 10, 10}, Case{10, 1, 4, 10, 1}, Case{1, 8, 4, 1, 1}, Case{0, 8, 4, 1, 1},
                        Case{0, 1, 4, 1, 1}}) {
    EXPECT_EQ(unit_count(c.n, c.nt, c.per), c.want) << c.n << " " << c.nt;
    EXPECT_EQ(item_units(c.n, c.nt, c.per), c.want_items) << c.n << " " << c.nt;
  }
}

// Both cuts: runs of equal summed cost, and the runs of a dealt pass, whose unit u
// holds the share (2 (n - u) - 1) / n² of the cost (from twice the mean down to a
// small part of it).
TEST(CostBounds, RunsCoverTheItemsWithTheirShares) {
  struct Case {
    const char* name;
    int32_t first, last, nunit;
    int64_t (*cost)(int32_t);
  };
  const Case cases[] = {
      {"even", 1, 1000, 7, [](int32_t) { return int64_t{3}; }},
      {"triangle", 1, 3000, 32, [](int32_t i) { return int64_t{3000} - i; }},
      {"rising", 0, 8999, 24, [](int32_t i) { return static_cast<int64_t>(i); }},
      {"one heavy item", 1, 50, 4, [](int32_t i) { return i == 10 ? int64_t{1000} : int64_t{0}; }},
      {"more units than items", 1, 3, 8, [](int32_t) { return int64_t{1}; }},
  };
  struct Cut {
    const char* name;
    std::vector<int32_t> (*bounds)(const Case&);
    double (*share)(int32_t u, int32_t n);
  };
  const Cut cuts[] = {
      {"equal", [](const Case& c) { return cost_bounds(c.first, c.last, c.nunit, c.cost); },
       [](int32_t, int32_t n) { return 1.0 / n; }},
      {"dealt", [](const Case& c) { return dealt_cost_bounds(c.first, c.last, c.nunit, c.cost); },
       [](int32_t u, int32_t n) { return (2.0 * (n - u) - 1.0) / (static_cast<double>(n) * n); }},
  };
  for (const Cut& cut : cuts)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(cut.name) + " " + c.name);
      const std::vector<int32_t> b = cut.bounds(c);
      ASSERT_EQ(b.size(), static_cast<size_t>(c.nunit) + 1);
      EXPECT_EQ(b.front(), c.first);
      EXPECT_EQ(b.back(), c.last + 1);
      double total = 0.0, biggest = 0.0;
      for (int32_t i = c.first; i <= c.last; ++i) {
        total += 1.0 + c.cost(i);
        biggest = std::max(biggest, 1.0 + c.cost(i));
      }
      std::vector<double> run(static_cast<size_t>(c.nunit), 0.0);
      for (int32_t u = 0; u < c.nunit; ++u) {
        ASSERT_LE(b[u], b[u + 1]);
        for (int32_t i = b[u]; i < b[u + 1]; ++i) run[static_cast<size_t>(u)] += 1.0 + c.cost(i);
        // A run overshoots its share by less than one item.
        EXPECT_LE(run[static_cast<size_t>(u)], total * cut.share(u, c.nunit) + biggest) << u;
      }
      // With many light items the dealt runs shrink: the last is a small part of the first.
      if (std::string(cut.name) == "dealt" && c.nunit >= 24) {
        EXPECT_LT(run.back(), 0.1 * run.front());
      }
    }
}

// The cuts by bisection of the running weights are those of one walk over the items
// that adds the weights in doubles and closes each run where the sum reaches its share
// (the cuts the passes were dealt by, which the order of their sums depends on), and
// the dealt runs from a store's row starts are those from the costs: random costs of
// rows of a list (many items of tens to hundreds, runs of empty ones, one very heavy
// item), for teams of 1 to 64 units.
TEST(CostBounds, BisectionCutsWhereTheWalkDid) {
  auto walk = [](int32_t first, int32_t last, int32_t nunit, const std::vector<int64_t>& cost, auto before) {
    std::vector<int32_t> b(static_cast<size_t>(nunit) + 1, last + 1);
    b[0] = first;
    if (nunit <= 1) return b;
    double total = 0.0;
    for (int32_t i = first; i <= last; ++i) total += 1.0 + static_cast<double>(cost[static_cast<size_t>(i - first)]);
    double acc = 0.0;
    int32_t u = 1;
    for (int32_t i = first; i <= last && u < nunit; ++i) {
      acc += 1.0 + static_cast<double>(cost[static_cast<size_t>(i - first)]);
      while (u < nunit && acc >= total * before(u)) b[static_cast<size_t>(u++)] = i + 1;
    }
    return b;
  };
  std::mt19937 gen(41u);
  for (int32_t trial = 0; trial < 400; ++trial) {
    const int32_t first = trial % 2, n = 1 + static_cast<int32_t>(gen() % 4000), last = first + n - 1;
    const int32_t nunit = 1 + static_cast<int32_t>(gen() % 64);
    std::vector<int64_t> cost(static_cast<size_t>(n));
    for (int64_t& c : cost) c = gen() % 5 == 0 ? 0 : 20 + static_cast<int64_t>(gen() % 300);
    if (trial % 7 == 0) cost[gen() % static_cast<size_t>(n)] = 1000000;
    auto c = [&](int32_t i) { return cost[static_cast<size_t>(i - first)]; };
    std::vector<int64_t> row(static_cast<size_t>(n) + 1, 0);
    for (int32_t k = 0; k < n; ++k) row[static_cast<size_t>(k) + 1] = row[static_cast<size_t>(k)] + cost[static_cast<size_t>(k)];
    const auto equal = [nunit](int32_t u) { return static_cast<double>(u) / nunit; };
    SCOPED_TRACE("items " + std::to_string(n) + ", units " + std::to_string(nunit));
    ASSERT_EQ(cost_bounds(first, last, nunit, c), walk(first, last, nunit, cost, equal));
    const std::vector<int32_t> dealt = walk(first, last, nunit, cost, dealt_share(nunit));
    ASSERT_EQ(dealt_cost_bounds(first, last, nunit, c), dealt);
    ASSERT_EQ(dealt_bounds_from_rows(first, last, nunit, row.data()), dealt);
  }
}

// Whether unit u writes row c: runs of three rows ten apart, so that a unit's rows are
// kept as several runs and the rows between stay zero in its thread's column.
bool writes(int32_t u, int64_t c) { return (c + u) % 13 < 3; }

// A pass whose units write values of mixed magnitudes (the sum depends on the order of
// the additions) into overlapping row ranges; with found, each unit is handed every row
// and says at its close which rows it wrote.
std::vector<double> unit_pass(int nt, int32_t nunit, int64_t rows, bool found = false) {
  UnitColumns units;
  units.shape(nunit, rows, nt);
  UnitDealer dealer(nunit);
  std::vector<double> team(static_cast<size_t>(rows * nt), 0.0);
  for (int t = 0; t < nt; ++t) team[static_cast<size_t>(t * rows)] = 0.25 * t;
#pragma omp parallel num_threads(nt)
  {
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
      const int64_t lo = u % 3, hi = rows - u % 2;
      double* col = found ? units.open(u, 0, rows, team.data() + omp_get_thread_num() * rows)
                          : units.open(u, lo, hi, team.data() + omp_get_thread_num() * rows);
      for (int64_t c = lo; c < hi; ++c)
        if (writes(u, c)) col[c] += std::pow(10.0, (u * 7 + c) % 17) * std::sin(1.0 + u + c);
      if (found) units.close(u, lo, hi);
      else units.close(u);
    }
    units.add_into(team.data(), rows, rows);
  }
  return team;
}

// Also for a pass of one unit on a team: whichever thread takes it, its values land in
// the columns that own their rows, so that the team's columns summed in their order
// give the same bits from run to run.
TEST(UnitColumns, AddedInUnitOrderWhicheverThreadRanAUnit) {
  const int64_t rows = 41;
  for (int nt : {3, 4})
    for (int32_t nunit : {4 * nt, 1}) {
      SCOPED_TRACE("units " + std::to_string(nunit));
      const std::vector<double> a = unit_pass(nt, nunit, rows);
      std::vector<double> b;
      {
        HoldThread hold(1, 3000);
        b = unit_pass(nt, nunit, rows);
      }
      EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << nt;
      const std::vector<double> f = unit_pass(nt, nunit, rows, true);
      EXPECT_EQ(std::memcmp(a.data(), f.data(), a.size() * sizeof(double)), 0) << nt << " rows found at close";
      // Row c: the team column that holds it (its block of the rows) plus the units in
      // order, each over its own rows.
      for (int64_t c = 0; c < rows; ++c) {
        int t = 0;
        while (rows * (t + 1) / nt <= c) ++t;
        double want = c == 0 ? 0.25 * t : 0.0;
        for (int32_t u = 0; u < nunit; ++u)
          if (c >= u % 3 && c < rows - u % 2 && writes(u, c)) want += std::pow(10.0, (u * 7 + c) % 17) * std::sin(1.0 + u + c);
        EXPECT_EQ(a[static_cast<size_t>(t * rows + c)], want) << nt << " " << c;
        for (int s = 0; s < nt; ++s)
          if (s != t) {
            EXPECT_EQ(a[static_cast<size_t>(s * rows + c)], c == 0 ? 0.25 * s : 0.0);
          }
      }
    }
}

// The passes that add every row into one column (stride 0) on one thread: each unit
// goes through the scratch column and is added into the target at its close, the
// target already holding sums of its own, so that every row takes the same additions
// in the same order as on a team (against the sums written out, to the bit). The
// columns: short with rows written every few rows, and long with runs of three
// written rows some sixty apart (a lone close tests four blocks of eight rows at once,
// then each: whole groups unwritten, groups with one block written, and the blocks
// and rows past the last whole group). The units' rows are searched at their close,
// within all rows or the rows each says it wrote, or handed over as runs of marked
// blocks (close_runs), the marks a few rows more than those written, as a sweep marks
// every place it may write.
TEST(UnitColumns, OneThreadAddsItsUnitsAsATeamDoes) {
  struct Shape {
    int64_t rows;
    int64_t period;  // unit u writes row c where (c + 5u) mod period < 3
  };
  const int32_t nunit = 12;
  for (const Shape sh : {Shape{41, 13}, Shape{301, 61}}) {
    const int64_t rows = sh.rows;
    auto wrote = [&](int32_t u, int64_t c) { return (c + 5 * u) % sh.period < 3; };
    enum Close { searched, found, marked };
    auto pass = [&](int nt, Close how) {
      UnitColumns units;
      units.shape(nunit, rows, nt);
      UnitDealer dealer(nunit);
      std::vector<double> column(static_cast<size_t>(rows));
      for (int64_t c = 0; c < rows; ++c) column[static_cast<size_t>(c)] = 1e-3 * std::cos(0.5 + c);
#pragma omp parallel num_threads(nt)
      {
        WrittenMarks& marks = written_marks();
        marks.reserve(rows);
        std::vector<int64_t> runs;
        for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
          const int64_t lo = u % 3, hi = rows - u % 2;
          double* col = units.open(u, how == searched ? lo : 0, how == searched ? hi : rows, column.data());
          EXPECT_NE(col, column.data());
          for (int64_t c = lo; c < hi; ++c) {
            if (wrote(u, c)) {
              // Two additions into a row, so that the unit's own sum is formed from zero.
              col[c] += std::pow(10.0, (u * 7 + c) % 17) * std::sin(1.0 + u + c);
              col[c] += std::pow(10.0, (u * 3 + c) % 11) * std::cos(2.0 + u + c);
            }
            if (how == marked && (wrote(u, c) || (c + 5 * u) % sh.period == 3)) marks.mark(c);
          }
          if (how == found) {
            units.close(u, lo, hi);
          } else if (how == marked) {
            runs.clear();
            marks.take(lo, hi, runs);
            units.close_runs(u, runs.data(), runs.size() / 2);
          } else {
            units.close(u);
          }
        }
        units.add_into(column.data(), 0, rows);
      }
      return column;
    };
    std::vector<double> want(static_cast<size_t>(rows));
    for (int64_t c = 0; c < rows; ++c) {
      double w = 1e-3 * std::cos(0.5 + c);
      for (int32_t u = 0; u < nunit; ++u)
        if (c >= u % 3 && c < rows - u % 2 && wrote(u, c)) {
          double unit = 0.0;
          unit += std::pow(10.0, (u * 7 + c) % 17) * std::sin(1.0 + u + c);
          unit += std::pow(10.0, (u * 3 + c) % 11) * std::cos(2.0 + u + c);
          w += unit;
        }
      want[static_cast<size_t>(c)] = w;
    }
    for (const Close how : {searched, found, marked})
      for (const int nt : {1, 3}) {
        const std::vector<double> got = pass(nt, how);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0)
            << rows << " rows, " << nt << " threads, close " << how;
      }
  }
}

// add_written_blocks over a column against the rows written out: every written row
// added once and cleared, the rows of the target it did not write left as they were,
// for columns ending within a block, at a block's end and at a group of four blocks'.
TEST(UnitColumns, WrittenBlocksAddEveryWrittenRowOnce) {
  for (const int64_t rows : {int64_t{5}, int64_t{32}, int64_t{77}, int64_t{96}, int64_t{131}})
    for (const int64_t lo : {int64_t{0}, int64_t{3}}) {
      SCOPED_TRACE(std::to_string(rows) + " rows from " + std::to_string(lo));
      std::vector<double> t(static_cast<size_t>(rows)), z(static_cast<size_t>(rows), 0.0), want;
      for (int64_t c = 0; c < rows; ++c) t[static_cast<size_t>(c)] = 1.0 + 1e-3 * c;
      want = t;
      // Rows written: a few far apart, one at each end, and a -0.0 (a written row).
      for (int64_t c = lo; c < rows; ++c)
        if (c % 37 == 0 || c == rows - 1 || c == lo) {
          z[static_cast<size_t>(c)] = c % 2 ? 1e-7 * (c + 1) : -0.0;
          want[static_cast<size_t>(c)] += z[static_cast<size_t>(c)];
        }
      add_written_blocks(t.data(), z.data(), lo, rows);
      EXPECT_EQ(std::memcmp(t.data(), want.data(), t.size() * sizeof(double)), 0);
      for (int64_t c = 0; c < rows; ++c) EXPECT_EQ(std::bit_cast<uint64_t>(z[static_cast<size_t>(c)]), 0u) << c;
    }
}

// The marked blocks handed back as runs of rows: neighbouring blocks joined, runs in
// increasing rows, the last one ending at the column's end (within a block), only the
// blocks of the rows asked for, and each taken mark cleared (a second take finds
// none). With partners' places marked from a row's entries, four places per site.
TEST(WrittenMarks, TakeGivesTheMarkedBlocksAsRunsAndClearsThem) {
  const int64_t ld = 4 * 21;  // 84 rows: the last block holds rows 80..83
  WrittenMarks marks;
  marks.reserve(ld);
  for (const int64_t r : {int64_t{3}, int64_t{9}, int64_t{15}, int64_t{40}, int64_t{47}, int64_t{83}}) marks.mark(r);
  std::vector<int64_t> runs = {-1, -1};  // appended to
  marks.take(8, 48, runs);
  EXPECT_EQ(runs, (std::vector<int64_t>{-1, -1, 8, 16, 40, 48}));
  runs.clear();
  marks.take(0, ld, runs);  // block 0 and the last block's mark are left
  EXPECT_EQ(runs, (std::vector<int64_t>{0, 8, 80, 84}));
  runs.clear();
  marks.take(0, ld, runs);
  EXPECT_TRUE(runs.empty());
  // Partners 2, 3 (rows 4..11: blocks 0 and 1), 17 (rows 64..67: block 8) and 21,
  // read from entries that hold the partner alone.
  struct PartnerEntries {
    static int32_t partner(const int32_t* e, int64_t m) { return e[m]; }
  };
  const std::vector<int32_t> entries = {2, 17, 3, 21};
  marks.mark_partners<PartnerEntries>(entries.data(), static_cast<int32_t>(entries.size()), 4);
  marks.take(0, ld, runs);
  EXPECT_EQ(runs, (std::vector<int64_t>{0, 16, 64, 72, 80, 84}));
}

// Units that write into a column of the running thread's own (open_own, close(u, c)),
// added at the end into a column at zero, as the tree's passes add theirs: one thread
// sums each row's units in unit order as a team does, every unit's own sum formed
// from zero (against the sums written out, to the bit), and leaves its column and the
// set's at zero for the next pass.
TEST(UnitColumns, OwnColumnsOfOneThreadAddAsATeamDoes) {
  const int64_t rows = 37;
  const int32_t nunit = 10;
  auto term = [](int32_t u, int64_t c, int k) {
    return k == 0 ? std::pow(10.0, (u * 5 + c) % 13) * std::sin(0.3 + u + c)
                  : std::pow(10.0, (u * 2 + c) % 7) * std::cos(1.7 + u + c);
  };
  UnitColumns units;  // kept between the passes, as the passes keep theirs
  auto pass = [&](int nt) {
    units.shape(nunit, rows, nt);
    UnitDealer dealer(nunit);
    std::vector<double> own(static_cast<size_t>(rows * nt), 0.0), column(static_cast<size_t>(rows), 0.0);
    bool own_left_zero = true;
#pragma omp parallel num_threads(nt)
    {
      double* mine = own.data() + rows * omp_get_thread_num();
      for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
        units.open_own(u, 0, rows);
        for (int64_t c = u % 4; c < rows; ++c)
          if (writes(u, c)) {
            mine[c] += term(u, c, 0);
            mine[c] += term(u, c, 1);
          }
        units.close(u, mine);
      }
      units.add_into(column.data(), 0, rows);
#pragma omp critical
      for (int64_t c = 0; c < rows; ++c) own_left_zero = own_left_zero && mine[c] == 0.0;
    }
    EXPECT_TRUE(own_left_zero) << nt;
    return column;
  };
  std::vector<double> want(static_cast<size_t>(rows), 0.0);
  for (int64_t c = 0; c < rows; ++c)
    for (int32_t u = 0; u < nunit; ++u)
      if (c >= u % 4 && writes(u, c)) {
        double unit = 0.0;
        unit += term(u, c, 0);
        unit += term(u, c, 1);
        want[static_cast<size_t>(c)] += unit;
      }
  // One thread twice: the second pass starts from what the first left.
  for (const int nt : {1, 3, 1}) {
    const std::vector<double> got = pass(nt);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0) << nt << " threads";
  }
}

// Without a barrier before the sums (add_closed), each thread adds the units into its
// block of rows as they close, in unit order: the same bits as the sums written out,
// with a thread held before its first unit or stalled within it (the others then
// reach their sums while a unit that writes their rows still runs), on teams of two
// to five and on one thread. The units write overlapping bands of rows; the even ones
// say their band ahead (expect), so that threads whose rows lie outside it pass them by
// without waiting. The set is kept from pass to pass, so that a unit closed in the
// pass before does not count as closed in this one.
TEST(UnitColumns, AddedAsTheirUnitsCloseWithoutABarrier) {
  const int64_t rows = 480;
  const int32_t nunit = 16;
  auto band = [&](int32_t u, int64_t& lo, int64_t& hi) {
    lo = std::max<int64_t>(30 * u - 40, 0);
    hi = std::min<int64_t>(30 * u + 70, rows);
  };
  auto wrote = [](int32_t u, int64_t c) { return (c + 3 * u) % 5 < 3; };
  auto term = [](int32_t u, int64_t c) { return std::pow(10.0, (u * 7 + c) % 17) * std::sin(1.0 + u + c); };
  std::vector<double> want(static_cast<size_t>(rows));
  for (int64_t c = 0; c < rows; ++c) {
    double w = 1e-3 * std::cos(0.5 + c);
    for (int32_t u = 0; u < nunit; ++u) {
      int64_t lo, hi;
      band(u, lo, hi);
      if (c >= lo && c < hi && wrote(u, c)) w += term(u, c);
    }
    want[static_cast<size_t>(c)] = w;
  }
  UnitColumns units;
  for (const int nt : {1, 2, 3, 5})
    for (const int held : {-1, 0, nt - 1})
      for (const bool running : {false, true}) {
        HoldThread hold(held, 3000, running);
        units.shape(nunit, rows, nt);
        for (int32_t u = 0; u < nunit; u += 2) {
          int64_t lo, hi;
          band(u, lo, hi);
          units.expect(u, lo, hi);
        }
        UnitDealer dealer(nunit);
        std::vector<double> column(static_cast<size_t>(rows));
        for (int64_t c = 0; c < rows; ++c) column[static_cast<size_t>(c)] = 1e-3 * std::cos(0.5 + c);
#pragma omp parallel num_threads(nt)
        {
          for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
            int64_t lo, hi;
            band(u, lo, hi);
            double* col = units.open(u, 0, rows, column.data());
            for (int64_t c = lo; c < hi; ++c)
              if (wrote(u, c)) col[c] += term(u, c);
            units.close(u, lo, hi);
          }
          int64_t c0, c1;
          UnitColumns::thread_rows(rows, c0, c1);
          units.add_closed(column.data(), c0, c1);
        }
        EXPECT_EQ(std::memcmp(column.data(), want.data(), want.size() * sizeof(double)), 0)
            << nt << " threads, held " << held << (running ? " within its unit" : " before");
      }
}

TEST(UnitColumns, OneUnitWritesItsTarget) {
  UnitColumns units;
  units.shape(1, 4, 1);
  double target[4] = {1, 2, 3, 4};
  EXPECT_EQ(units.open(0, 0, 4, target), target);
  units.add_into(target, 4, 4);
  EXPECT_EQ(target[3], 4.0);
}

}  // namespace
}  // namespace quendar::test
