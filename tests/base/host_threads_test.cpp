#include "base/host_threads.hpp"

#include <omp.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/parallel.hpp"
#include "support/one_core.hpp"

namespace quendar::test {

namespace {

const std::string kCgroup = std::string(QUENDAR_TEST_DATA) + "/cgroup/";

// Sets an environment variable for the life of the object, then puts back what was.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace

// The quota is the smallest of the group's own and its parents', whichever version
// of the control groups holds it; a level without one ("max", -1) does not count.
TEST(HostThreads, CgroupQuotaOfEachLayout) {
  const struct {
    const char* layout;
    double cores;
  } cases[] = {
      {"v2", 3.0},      // the parent's 300000/100000 under a child and a root without a quota
      {"v1", 2.5},      // cpu,cpuacct: the parent's 2.5 below the group's own 3.0
      {"hybrid", 0.5},  // version 1 without a cpu group of its own, the unified one at 0.5
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(cgroup_quota(kCgroup + c.layout + "/proc_cgroup", kCgroup + c.layout + "/sys"), c.cores)
        << c.layout;
}

TEST(HostThreads, NoQuotaWithoutTheFiles) {
  EXPECT_EQ(cgroup_quota(kCgroup + "none/proc_cgroup", kCgroup + "v2/sys"), 0.0);
  EXPECT_EQ(cgroup_quota(kCgroup + "v2/proc_cgroup", kCgroup + "none"), 0.0);
  // The root of the fixture without a quota of its own.
  EXPECT_EQ(cgroup_quota(kCgroup + "hybrid/proc_cgroup", kCgroup + "v2/sys"), 0.0);
}

// The affinity mask of the calling thread, narrowed to one core and given back.
TEST(HostThreads, AffinityCoresFollowTheMask) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  EXPECT_EQ(affinity_cores(), CPU_COUNT(&own));
  {
    const OneCore one;
    ASSERT_TRUE(one.narrowed());
    EXPECT_EQ(affinity_cores(), 1);
    EXPECT_EQ(host_cores().affinity, 1);
  }
  EXPECT_EQ(affinity_cores(), CPU_COUNT(&own));
}

TEST(HostThreads, FitToHost) {
  const struct {
    int32_t affinity;
    double quota;
    int32_t bound;
    bool adjust;
    int32_t threads;
    ThreadLimit limit;
  } cases[] = {
      {15, 0.0, 0, true, 15, ThreadLimit::affinity},
      {15, 4.0, 0, true, 4, ThreadLimit::quota},
      {15, 2.5, 0, true, 2, ThreadLimit::quota},    // only whole cores
      {15, 0.4, 0, true, 1, ThreadLimit::quota},    // at least one
      {4, 8.0, 0, true, 4, ThreadLimit::affinity},  // a quota above the mask leaves the mask
      {15, 0.0, 6, true, 6, ThreadLimit::bound},
      {15, 4.0, 6, true, 4, ThreadLimit::quota},    // a bound above the quota leaves the quota
      {2, 0.0, 8, true, 2, ThreadLimit::affinity},  // a bound bounds: never more than the cores
      {2, 0.0, 8, false, 8, ThreadLimit::fixed},    // OMP_DYNAMIC=false: as asked
      {15, 4.0, 0, false, 4, ThreadLimit::quota},   // nothing asked: the host's count
  };
  for (const auto& c : cases) {
    const ThreadFit f = fit_to_host({c.affinity, c.quota}, c.bound, c.adjust);
    EXPECT_EQ(f.threads, c.threads) << c.affinity << " " << c.quota << " " << c.bound << " " << c.adjust;
    EXPECT_EQ(f.host, c.threads);
    EXPECT_EQ(f.limit, c.limit) << c.affinity << " " << c.quota << " " << c.bound << " " << c.adjust;
  }
}

// One thread per `per_thread` particles, at least one, at most the host's team; a
// team fixed by OMP_DYNAMIC=false is left as it is.
TEST(HostThreads, FitToWork) {
  const ThreadFit host = fit_to_host({15, 0.0}, 0, true);
  const struct {
    int64_t atoms;
    int32_t threads;
    ThreadLimit limit;
  } cases[] = {
      {3, 1, ThreadLimit::work},      {19, 1, ThreadLimit::work},     {599, 1, ThreadLimit::work},
      {600, 2, ThreadLimit::work},    {2982, 9, ThreadLimit::work},   {4500, 15, ThreadLimit::affinity},
      {6591, 15, ThreadLimit::affinity}, {0, 1, ThreadLimit::work},
  };
  for (const auto& c : cases) {
    const ThreadFit f = fit_to_work(host, c.atoms, 300);
    EXPECT_EQ(f.threads, c.threads) << c.atoms;
    EXPECT_EQ(f.host, 15) << c.atoms;
    EXPECT_EQ(f.limit, c.limit) << c.atoms;
    EXPECT_EQ(f.atoms, c.atoms);
  }
  const ThreadFit fixed = fit_to_host({15, 0.0}, 3, false);
  EXPECT_EQ(fit_to_work(fixed, 19, 300).threads, 3);
  EXPECT_EQ(fit_to_work(fixed, 19, 300).limit, ThreadLimit::fixed);
}

// The cores other programs' running tasks leave free narrow a team, never below two
// threads: the host's load never decides between one thread and a team.
TEST(HostThreads, FitToLoad) {
  const ThreadFit host = fit_to_host({15, 0.0}, 0, true);
  const struct {
    int64_t atoms;
    int32_t busy, threads;
    ThreadLimit limit;
  } cases[] = {
      {6591, 0, 15, ThreadLimit::affinity}, {6591, 7, 8, ThreadLimit::busy}, {6591, 14, 2, ThreadLimit::busy},
      {6591, 40, 2, ThreadLimit::busy},     {2982, 3, 9, ThreadLimit::work}, {2982, 8, 7, ThreadLimit::busy},
      {19, 40, 1, ThreadLimit::work},       {600, 40, 2, ThreadLimit::work}, {6591, -3, 15, ThreadLimit::affinity},
  };
  for (const auto& c : cases) {
    const ThreadFit f = fit_to_load(fit_to_work(host, c.atoms, 300), c.busy);
    EXPECT_EQ(f.threads, c.threads) << c.atoms << " " << c.busy;
    EXPECT_EQ(f.limit, c.limit) << c.atoms << " " << c.busy;
    EXPECT_EQ(f.host, 15);
  }
  // A team fixed by OMP_DYNAMIC=false stays as asked, however busy the host.
  const ThreadFit fixed = fit_to_load(fit_to_work(fit_to_host({15, 0.0}, 6, false), 6591, 300), 40);
  EXPECT_EQ(fixed.threads, 6);
  EXPECT_EQ(fixed.limit, ThreadLimit::fixed);
}

// The running tasks from the "procs_running" line; -1 without the line or the file,
// or with a value that is not a count.
TEST(HostThreads, RunningTasks) {
  const std::string dir = ::testing::TempDir() + "quendar_proc_stat_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const struct {
    const char* text;
    int32_t tasks;
  } cases[] = {
      {"cpu  1 2 3\nctxt 99\nprocs_running 13\nprocs_blocked 0\n", 13},
      {"procs_running 1\n", 1},
      {"cpu  1 2 3\nprocs_blocked 0\n", -1},
      {"procs_running x\n", -1},
      {"procs_running -2\n", -1},
      {"procs_running 99999999999999\n", -1},
  };
  for (const auto& c : cases) {
    std::ofstream(dir + "/stat") << c.text;
    EXPECT_EQ(running_tasks(dir + "/stat"), c.tasks) << c.text;
  }
  EXPECT_EQ(running_tasks(dir + "/none"), -1);
  std::filesystem::remove_all(dir);
  // This host: at least this thread runs, and the others are counted without it.
  EXPECT_GE(running_tasks("/proc/stat"), 1);
  EXPECT_GE(busy_tasks(), 0);
}

TEST(HostThreads, DynamicForbidden) {
  EXPECT_FALSE(dynamic_forbidden(nullptr));
  EXPECT_FALSE(dynamic_forbidden(""));
  EXPECT_FALSE(dynamic_forbidden("true"));
  EXPECT_FALSE(dynamic_forbidden("no"));
  EXPECT_TRUE(dynamic_forbidden("false"));
  EXPECT_TRUE(dynamic_forbidden(" FALSE "));
  EXPECT_TRUE(dynamic_forbidden("False"));
}

// The layout's team from the runtime's bound: a bound above the cores is cut to them,
// unless OMP_DYNAMIC=false asks for it as it stands; then the work of a structure
// narrows the team, except when fixed.
class ParInitialize : public ::testing::Test {
 protected:
  int saved = 1;
  void SetUp() override { saved = omp_get_max_threads(); }
  void TearDown() override {
    omp_set_num_threads(saved);
    parallel = Parallel{};
  }
};

TEST_F(ParInitialize, BoundAboveTheCores) {
  const int32_t cores = affinity_cores();
  const EnvVar num("OMP_NUM_THREADS", std::to_string(cores + 1).c_str());
  omp_set_num_threads(cores + 1);
  {
    const EnvVar dynamic("OMP_DYNAMIC", nullptr);
    par_initialize();
    EXPECT_EQ(parallel.nthreads, fit_to_host(host_cores(), 0, true).host);
    EXPECT_LE(parallel.nthreads, cores);
  }
  {
    const EnvVar dynamic("OMP_DYNAMIC", "false");
    par_initialize();
    EXPECT_EQ(parallel.nthreads, cores + 1);
    EXPECT_EQ(parallel.fit.limit, ThreadLimit::fixed);
  }
}

TEST_F(ParInitialize, WorkNarrowsTheTeam) {
  const EnvVar dynamic("OMP_DYNAMIC", nullptr);
  omp_set_num_threads(std::min(3, affinity_cores()));
  par_initialize();
  const int32_t host = parallel.nthreads;
  EXPECT_FALSE(par_fit_to_work(100000, 0));
  EXPECT_EQ(parallel.nthreads, host);
  EXPECT_EQ(par_fit_to_work(19, 0), host > 1);
  EXPECT_EQ(parallel.nthreads, 1);
  EXPECT_FALSE(parallel.cthreads);
  EXPECT_EQ(parallel.nnumathreads, 1);
  EXPECT_EQ(team(), 1);
  // The next structure starts again from the host's team.
  par_initialize();
  EXPECT_EQ(parallel.nthreads, host);
}

TEST_F(ParInitialize, FixedTeamIsKept) {
  const EnvVar dynamic("OMP_DYNAMIC", "false");
  omp_set_num_threads(3);
  par_initialize(5);
  EXPECT_FALSE(par_fit_to_work(19, 40));
  EXPECT_EQ(parallel.nthreads, 3);
  EXPECT_TRUE(parallel.cthreads);
  EXPECT_EQ(parallel.nnumathreads, 5);
}

TEST(TeamFor, OneThreadOrTheWholeTeam) {
  parallel.nthreads = 8;
  EXPECT_EQ(team_for(0), 1);
  EXPECT_EQ(team_for(cheap_per_thread - 1), 1);
  EXPECT_EQ(team_for(cheap_per_thread), 1);
  EXPECT_EQ(team_for(2 * cheap_per_thread), 8);
  EXPECT_EQ(team_for(100 * cheap_per_thread), 8);
  EXPECT_EQ(team_for(350, 100), 8);
  parallel.nthreads = 0;
  EXPECT_EQ(team_for(100 * cheap_per_thread), 1);
  parallel = Parallel{};
}

// Regions sized by team_for between regions of the whole team keep the runtime's
// pool: the same threads run every region (a region of fewer threads would end the
// others and the next full region would start new ones).
TEST(TeamFor, KeepsTheThreadsOfTheTeam) {
  parallel.nthreads = 4;
  std::set<long> ids;
  for (int round = 0; round < 20; ++round) {
#pragma omp parallel num_threads(team())
    {
      const long id = syscall(SYS_gettid);
#pragma omp critical
      ids.insert(id);
    }
    for (const int64_t n : {int64_t{0}, 2 * cheap_per_thread, 3 * cheap_per_thread + 1}) {
#pragma omp parallel num_threads(team_for(n))
      {
        const long id = syscall(SYS_gettid);
#pragma omp critical
        ids.insert(id);
      }
    }
  }
  EXPECT_EQ(ids.size(), 4u);
  parallel = Parallel{};
}

}  // namespace quendar::test
