/*
 * Checks the setup of threads and processes, the stops on errors, and the rule that decides
 * whether idle threads soon sleep. The tests set the OpenMP thread count, call par_initialize, and
 * read the result from the global `parallel`. Stops surface as run_stopped exceptions, so a test
 * can check both the status and the text printed before the throw.
 */
#include "base/parallel.hpp"

#include <cstdlib>

#include "base/errors.hpp"
#include "fixture.hpp"
#include "support/fixed_team.hpp"

namespace quendar::test {

// Saves the OpenMP thread count and clears the NUMA variable around each test, since both belong
// to the whole process and would leak from the shell or from one test into another.
class ParallelTest : public ServiceTest {
 protected:
  int saved_threads = 1;
  void SetUp() override {
    ServiceTest::SetUp();
    saved_threads = omp_get_max_threads();
    unsetenv("QUENDAR_NUM_NUMATHREADS");
  }
  void TearDown() override {
    omp_set_num_threads(saved_threads);
    unsetenv("QUENDAR_NUM_NUMATHREADS");
    ServiceTest::TearDown();
  }
};

TEST_F(ParallelTest, NumaGroupSize) {
  // In these cases a multiple of 7 gives groups of 7 (14, 21), and other counts stay in one group
  // of their own size (8, 6, 1).
  const std::pair<int, int> cases[] = {{14, 7}, {8, 8}, {7, 7}, {1, 1}, {21, 7}, {6, 6}};
  for (auto [n, want] : cases) EXPECT_EQ(numa_group(n), want) << n;
}

TEST_F(ParallelTest, OneThread) {
  omp_set_num_threads(1);
  par_initialize();
  EXPECT_EQ(parallel.nthreads, 1);
  EXPECT_FALSE(parallel.cthreads);
  EXPECT_EQ(parallel.nnumathreads, 1);
  EXPECT_GE(parallel.nmaxthreads, 1);
}

TEST_F(ParallelTest, SeveralThreadsNumberThemselves) {
  omp_set_num_threads(3);
  // Declared before par_initialize and alive to the end of the test; par_fit_to_work(1) then
  // returns false and leaves three threads for a single unit of work.
  const FixedTeam fixed;
  par_initialize();
  // The team numbers itself once fitted to its structure (kept at 3 here).
  EXPECT_FALSE(par_fit_to_work(1));
  EXPECT_EQ(parallel.nthreads, 3);
  EXPECT_TRUE(parallel.cthreads);
  EXPECT_EQ(parallel.nnumathreads, 3);
  int seen[3] = {-1, -1, -1};
#pragma omp parallel num_threads(3)
  // Each thread writes only the slot of its own number, so no lock is needed.
  seen[omp_get_thread_num()] = thread_num;
  for (int t = 0; t < 3; ++t) EXPECT_EQ(seen[t], t);
  EXPECT_EQ(thread_num, 0);
}

TEST_F(ParallelTest, NumaThreadsOverride) {
  omp_set_num_threads(2);
  par_initialize(3);
  EXPECT_EQ(parallel.nnumathreads, 3);
  // Zero means no override: the count falls back to the team's 2 threads.
  par_initialize(0);
  EXPECT_EQ(parallel.nnumathreads, 2);
}

TEST_F(ParallelTest, SingleProcessLayout) {
  defmpi();
  EXPECT_EQ(parallel.nrampi, 0);
  EXPECT_EQ(parallel.nlproc, 1);
  EXPECT_EQ(parallel.nsimpi, 1);
  EXPECT_TRUE(parallel.pmaster(0));
  EXPECT_FALSE(parallel.pmaster(1));
  EXPECT_FALSE(parallel.pmaster(1023));
}

TEST_F(ParallelTest, PtabGetGivesTheDefault) {
  EXPECT_EQ(ptab_get(true, 3, "nbmax", 12), 12);
  EXPECT_EQ(ptab_get(false, -1, "", 12), 12);
}

TEST_F(ParallelTest, FailedAssertionPrintsOnEveryProcess) {
  parallel.nrampi = 0;
  // Turning the master's output off silences fatal, as ErrorStopAndFramedMessage shows, but a
  // failed assertion must still print.
  parallel.pmaster_file(0) = false;
  // A condition that holds returns without output; the exact comparison at the end would show any
  // text from here.
  quendar_assert(true, "never printed", "x.cpp", 1);
  try {
    quendar_assert(false, "nato > 0", "src/structure/read.cpp", 42);
    FAIL() << "no stop";
  } catch (const run_stopped& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(out.str(), "FAILED ASSERTION: in src/structure/read.cpp:42 nato > 0\n");
}

TEST_F(ParallelTest, AssertionLocationIsCutAt80) {
  const std::string file(100, 'f');
  EXPECT_THROW(quendar_assert(false, "msg", file, 7), run_stopped);
  // The cut counts the word "in" and its space: 3 + 77 letters make 80, so the ":7" is lost while
  // the message still follows.
  EXPECT_EQ(out.str(), "FAILED ASSERTION: in " + std::string(77, 'f') + " msg\n");
}

TEST_F(ParallelTest, ErrorStopAndFramedMessage) {
  try {
    shutdown0("caller", 10);
    FAIL() << "no stop";
  } catch (const run_stopped& e) {
    // The 10 passed to shutdown0 does not become the exit status, which is 1.
    EXPECT_EQ(e.status, 1);
  }
  parallel.nrampi = 0;
  EXPECT_THROW(fatal("(//,' Erreur : test ',i0,' must stop ',//)", 3), run_stopped);
  // Each "//" gives two line breaks, and the end of the record adds a third after the text.
  EXPECT_EQ(out.str(), "\n\n Erreur : test 3 must stop \n\n\n");
  out.str("");
  parallel.pmaster_file(0) = false;
  // Without output rights the message is dropped, but the run still stops.
  EXPECT_THROW(fatal("(//,' silent ',//)"), run_stopped);
  EXPECT_EQ(out.str(), "");
}

// The wait settings that make the idle threads sleep soon after a region, as the
// runtime reads them: the passive policy, or a spin count below the long one (10000),
// with its unit letters; unset, "infinite" or an unreadable value spins long.
TEST(WaitSettings, SleepsSoonAsTheRuntimeReadsThem) {
  struct Case {
    const char* policy;
    const char* spin;
    bool soon;
  };
  // The passive policy wins over a long spin count, in either letter case. The limit itself is
  // excluded: 9999 sleeps soon and 10000 does not. A negative count is treated as unreadable.
  const Case cases[] = {
      {nullptr, nullptr, false},  {"passive", nullptr, true},  {"PASSIVE", "100000", true},
      {"active", nullptr, false}, {nullptr, "1000", true},     {nullptr, "0", true},
      {nullptr, "9999", true},    {nullptr, "10000", false},   {nullptr, "300000", false},
      {nullptr, "1k", true},      {nullptr, "10k", false},     {nullptr, "1M", false},
      {nullptr, "infinite", false}, {nullptr, "", false},      {nullptr, "-5", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sleeps_soon(c.policy, c.spin), c.soon)
        << (c.policy ? c.policy : "(unset)") << " / " << (c.spin ? c.spin : "(unset)");
}

TEST_F(ParallelTest, WalltimeAdvances) {
  const double a = walltime(), b = walltime();
  // Two calls in a row may read the same clock value, so equality is allowed.
  EXPECT_LE(a, b);
  EXPECT_EQ(local_thread_id(), 0);
  EXPECT_GE(par_max_threads(), 1);
}

}  // namespace quendar::test
