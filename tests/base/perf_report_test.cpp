/*
 * Checks the layout of the performance report and of the integer and real statistics. Lap times
 * are placed directly in the timer tables, so the expected cells are known exactly, and the
 * captured output is cut into lines for comparison. The number of threads in `parallel` has to
 * match the columns of the per-thread table.
 */
#include "base/perf_report.hpp"

#include <vector>

#include "base/timers.hpp"
#include "fixture.hpp"

namespace quendar::test {

namespace {
// Returns only text closed by a line break; a last piece without one is dropped.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  size_t b = 0;
  for (size_t e; (e = s.find('\n', b)) != std::string::npos; b = e + 1) v.push_back(s.substr(b, e - b));
  return v;
}
}  // namespace

using PerfReportTest = ServiceTest;

TEST_F(PerfReportTest, BlockOfCellsWithAPartialLastLine) {
  init_timers();
  parallel.nthreads = 1;
  timers_mod.timer(20, 0).lap = 1.5;        // step
  // Rounded to the six decimals of a cell, this prints as 0.000013.
  timers_mod.timer(24, 0).lap = 0.0000126;  // rord
  timers_mod.timer(61, 0).lap = 12.25;      // msurf
  timers_mod.timer(22, 0).lap = 2.0;        // fmm-mu
  timers_mod.timer(8, 0).lap = 99.0;        // driver timer: no cell
  perf_report(6, " ");
  const auto l = lines(out.str());
  // Two frame lines around 14 full lines of four cells and one line of two, which makes 58 cells.
  ASSERT_EQ(l.size(), 17u);
  EXPECT_EQ(l[0], std::string(" ") + std::string(25, ' ') + "-- begin performance output --");
  // A cell prints two values, and they are equal here because there is a single process and
  // thread.
  EXPECT_EQ(l[1], "    step :    1.500000    1.500000   prop :    0.000000    0.000000   "
                  "eneri:    0.000000    0.000000   rord :    0.000013    0.000013");
  EXPECT_EQ(l[11], "    mind2:    0.000000    0.000000   fmm-e:    0.000000    0.000000   "
                  "fmm-m:    2.000000    2.000000   fmm-d:    0.000000    0.000000");
  EXPECT_EQ(l[14], "    cache:    0.000000    0.000000   fmmR :    0.000000    0.000000   "
                  "edisp:    0.000000    0.000000   rordR:    0.000000    0.000000");
  EXPECT_EQ(l[15], "    tord :    0.000000    0.000000   msurf:   12.250000   12.250000"
                  "");
  EXPECT_EQ(l[16], std::string(" ") + std::string(25, ' ') + "--  end performance output  --");
  EXPECT_EQ(out.str().find("99.0"), std::string::npos);
}

TEST_F(PerfReportTest, PerThreadCellsAverageOverTheOtherThreads) {
  init_timers();
  // One column for each of the three threads, numbered from 0 to agree with nthreads below.
  timers_mod.cache_timers.allocate(64, Range(0, 2));
  timers_mod.cache_timers(2, 0).lap = 1.0;
  timers_mod.cache_timers(2, 2).lap = 3.0;
  timers_mod.cache_timers(3, 1).lap = 1.0;
  parallel.nthreads = 3;
  perf_report(6, " ");
  const auto l = lines(out.str());
  ASSERT_EQ(l.size(), 17u);
  // The sum over all three threads is divided by nthreads - 1: (1 + 3) / 2 = 2.0 for cache and 1 /
  // 2 = 0.5 for fmmR. Thread 0 counts in the sum though not in the divisor.
  EXPECT_EQ(l[14], "    cache:    2.000000    2.000000   fmmR :    0.500000    0.500000   "
                  "edisp:    0.000000    0.000000   rordR:    0.000000    0.000000");
}

TEST_F(PerfReportTest, IntegerStatistics) {
  parallel.nrampi = 0;
  parallel.nlproc = 1;
  istats(3, {"x", "yy", "zzz"}, {1, 22, 333}, "Hash statistics");
  // One rule of 14 dashes per column, as wide as a right-aligned value with its trailing space.
  const std::string rule = std::string(14, '-');
  EXPECT_EQ(out.str(), "\nHash statistics\n\n" + std::string(10, ' ') + std::string(12, ' ') + "x " +
                           std::string(11, ' ') + "yy " + std::string(10, ' ') + "zzz\n" +
                           std::string(10, ' ') + rule + rule + rule + "\n" + "Rank   0] " +
                           std::string(12, ' ') + "1 " + std::string(11, ' ') + "22 " +
                           std::string(10, ' ') + "333\n\n");
}

TEST_F(PerfReportTest, RealStatistics) {
  parallel.nrampi = 0;
  parallel.nlproc = 1;
  // A blank title leaves out the heading, so only the row of values is printed, with four
  // decimals.
  fstats(2, {1.5, -2.25}, " ");
  EXPECT_EQ(out.str(), "Rank   0]     1.5000    -2.2500\n\n");
}

}  // namespace quendar::test
