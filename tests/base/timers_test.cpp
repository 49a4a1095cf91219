/*
 * Checks the life of a timer: resume starts an interval, suspend adds it to the total and the lap,
 * and the `locked` flag tells whether the timer runs. Calls out of order print a warning and do
 * not stop the run. The tables are global, so the fixture builds them anew before each test.
 */
#include "base/timers.hpp"

#include <chrono>
#include <thread>

#include "base/parallel.hpp"
#include "fixture.hpp"

namespace quendar::test {

class TimersTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    init_timers();
  }
  // Reads the column of thread 0, the thread that runs the tests.
  static const timer_type& t(int id) { return timers_mod.timer(id, 0); }
};

TEST_F(TimersTest, TablesAreMadeZero) {
  // Timer numbers start at 1, so 78 is the last valid one.
  EXPECT_EQ(timers_mod.timer.extent(1), 78);
  EXPECT_EQ(timers_mod.cache_timers.extent(1), 64);
  EXPECT_EQ(timers_mod.cache_timers.extent(2), timers_mod.nb_threads);
  EXPECT_EQ(t(1).total, 0.0);
  EXPECT_FALSE(t(78).locked);
}

TEST_F(TimersTest, ResumeSuspendAddsTheInterval) {
  // The two outer clock readings enclose the interval and give an upper limit for it that does not
  // depend on how long the sleep really takes.
  const double before = walltime();
  timers_resume(8, "compute_time");
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  timers_suspend(8, "compute_time");
  const double after = walltime();
  EXPECT_FALSE(t(8).locked);
  EXPECT_EQ(t(8).calls, 1);
  // Exact equality holds because the stored value is this same subtraction.
  EXPECT_EQ(t(8).last, t(8).suspend - t(8).resume);
  EXPECT_GT(t(8).last, 0.0);
  EXPECT_LE(t(8).last, after - before);
  EXPECT_EQ(t(8).total, t(8).last);
  EXPECT_EQ(t(8).lap, t(8).last);
  EXPECT_DOUBLE_EQ(timers_total(8), t(8).last);
  EXPECT_EQ(out.str(), "");
}

TEST_F(TimersTest, ResumeOfARunningTimerWarnsAndRestarts) {
  timers_resume(9, "quendar_time");
  const double first = t(9).resume;
  timers_resume(9, "quendar_time");
  EXPECT_EQ(out.str(),
            " Timer 9 'quendar_time' already running when trying to resume in thread 0\n");
  // The second resume counts as a call even though it warns, and it replaces the start time, so
  // the time since the first start is lost.
  EXPECT_EQ(t(9).calls, 2);
  EXPECT_GE(t(9).resume, first);
  EXPECT_TRUE(t(9).locked);
}

TEST_F(TimersTest, SuspendOfAStoppedTimerWarnsAndAddsNothing) {
  timers_suspend(12, "startup_time");
  EXPECT_EQ(out.str(),
            " Timer 12 'startup_time' already stopped when trying to suspend in thread 0\n");
  EXPECT_EQ(t(12).total, 0.0);
  timers_resume(12, "startup_time");
  timers_suspend(12, "startup_time");
  const double total = t(12).total;
  out.str("");
  timers_suspend(12, "startup_time");
  // A second suspend must not add the same interval again.
  EXPECT_EQ(t(12).total, total);
  EXPECT_EQ(t(12).lap, total);
  EXPECT_NE(out.str(), "");
}

TEST_F(TimersTest, StartLap) {
  timers_resume(20, "step_time");
  timers_suspend(20, "step_time");
  const double total = t(20).total;
  timers_start_lap(20, "step_time");
  EXPECT_EQ(out.str(), "");
  // A new lap clears the lap time and the number of calls but keeps the running total.
  EXPECT_EQ(t(20).lap, 0.0);
  EXPECT_EQ(t(20).calls, 0);
  EXPECT_EQ(t(20).total, total);
  timers_resume(20, "step_time");
  // On a running timer the lap call prints the warning worded for resume, and the timer goes on
  // running.
  timers_start_lap(20, "step_time");
  EXPECT_EQ(out.str(), " Timer 20 'step_time' already running when trying to resume in thread 0\n");
  EXPECT_TRUE(t(20).locked);
}

TEST_F(TimersTest, ResetKeepsTheRunningState) {
  timers_resume(5, "enerslh");
  timers_suspend(5, "enerslh");
  // Left running on purpose: the reset clears the sums but keeps the flag, so the timer still
  // counts as started.
  timers_resume(5, "enerslh");
  reset_timers();
  EXPECT_EQ(t(5).total, 0.0);
  EXPECT_EQ(t(5).calls, 0);
  EXPECT_TRUE(t(5).locked);
}

}  // namespace quendar::test
