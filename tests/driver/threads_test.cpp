// The thread count of a run, as the executable chooses it: the cores it may run on
// (its affinity mask, inherited from the test), OMP_NUM_THREADS as a bound or, with
// OMP_DYNAMIC=false, as it stands, and fewer for a small structure; the listing says
// which and why, and the results do not depend on it.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/host_threads.hpp"
#include "support/example_inputs.hpp"
#include "support/one_core.hpp"
#include "support/text_lines.hpp"

namespace quendar::test {
namespace {

namespace fs = std::filesystem;

class ThreadChoice : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quendar_threads_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    copy_example_inputs(dir, {"opt_sodium_water"});
  }
  void TearDown() override { fs::remove_all(dir); }

  // The optimisation of the sodium ion with six waters (19 atoms) with the thread
  // variables of the environment replaced by `env`; its listing.
  std::string run(const std::string& env) {
    const std::string cmd = "cd '" + dir.string() + "' && env -u OMP_NUM_THREADS -u OMP_DYNAMIC " + env + " '" +
                            QUENDAR_EXE "' opt_sodium_water > exe.log 2>&1";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << env << "\n" << slurp(dir / "exe.log");
    return slurp(dir / "work" / "sodium_water.out");
  }
};

// The header's count and the line of its reason right below it.
std::string header(int threads, int processors) {
  return " Quendar is using 1/1 processor and " + std::to_string(threads) + "/" + std::to_string(processors) +
         " threads.\n Threads     : " + std::to_string(threads) + ", ";
}

// The lines that change from run to run or with the thread count (times, dates,
// the process, the thread lines) and blank lines left out.
std::string results(const std::string& listing) {
  std::istringstream in(listing);
  std::string r;
  for (std::string line; std::getline(in, line);) {
    bool varies = false;
    for (const char* w : {"ridden", "began", "ended", "User ", "Threads", "threads.", "Build time", "emory", "CPU time",
                          "Wall time", " Earlier file "})
      varies = varies || line.find(w) != std::string::npos;
    if (!varies && line.find_first_not_of(' ') != std::string::npos) r += line + "\n";
  }
  return r;
}

TEST_F(ThreadChoice, ListingSaysHowManyAndWhy) {
  const int cores = affinity_cores();
  const ThreadFit host = fit_to_host(host_cores(), 0, true);
  const std::string work = " Threads     : 1 of " + std::to_string(host.threads) + " for the 19 particles";

  // The default: the cores this process may use, then one for 19 atoms.
  std::string s = run("");
  EXPECT_NE(s.find(header(host.threads, cores)), std::string::npos) << s.substr(0, 2000);
  if (host.limit == ThreadLimit::affinity) {
    EXPECT_NE(s.find(header(host.threads, cores) + "the cores of the affinity mask\n"), std::string::npos);
  }
  EXPECT_EQ(s.find(work) != std::string::npos, host.threads > 1) << s.substr(0, 2000);

  // An affinity mask of one core: one thread, and nothing to narrow.
  {
    const OneCore one;
    ASSERT_TRUE(one.narrowed());
    s = run("");
  }
  EXPECT_NE(s.find(header(1, 1) + "the cores of the affinity mask\n"), std::string::npos) << s.substr(0, 2000);
  EXPECT_EQ(s.find(" Threads     : 1 of"), std::string::npos);

  // OMP_NUM_THREADS bounds the count, the structure narrows it again.
  if (host.threads > 2) {
    s = run("OMP_NUM_THREADS=2");
    EXPECT_NE(s.find(header(2, cores) + "the bound OMP_NUM_THREADS sets (" + std::to_string(host.threads) +
                     " cores this process may use)\n"),
              std::string::npos)
        << s.substr(0, 2000);
    EXPECT_NE(s.find(" Threads     : 1 of 2 for the 19 particles of the structure"), std::string::npos);
  }

  // With OMP_DYNAMIC=false the count is taken as it stands, beyond the cores too.
  s = run("OMP_DYNAMIC=false OMP_NUM_THREADS=3");
  EXPECT_NE(s.find(header(3, cores) + "as OMP_NUM_THREADS asks, OMP_DYNAMIC being false (" +
                   std::to_string(host.threads) + " cores this process may use)\n"),
            std::string::npos)
      << s.substr(0, 2000);
  EXPECT_EQ(s.find(" Threads     : 1 of"), std::string::npos);
}

// The run narrowed to one thread prints the same bits as a run on a team fixed at
// one thread: the threads the reading took before the team was narrowed (and the
// room it left for them in the per-thread columns) leave no trace in the results.
// A team fixed at two threads prints them too: one thread sums the polarization
// energy as a team does (it once ended the optimisation 3e-9 kcal/mol apart).
TEST_F(ThreadChoice, NarrowedRunMatchesAFixedTeamOfOne) {
  const std::string fitted = results(run(""));
  ASSERT_NE(fitted.find("Total energy"), std::string::npos) << fitted;
  EXPECT_EQ(results(run("OMP_DYNAMIC=false OMP_NUM_THREADS=1")), fitted);
  EXPECT_EQ(results(run("OMP_NUM_THREADS=2")), fitted);
  EXPECT_EQ(results(run("OMP_DYNAMIC=false OMP_NUM_THREADS=2")), fitted);
}

}  // namespace
}  // namespace quendar::test
