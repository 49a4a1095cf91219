// The executable's default wait policy of idle threads, seen through the OpenMP
// runtime's own report of its settings (OMP_DISPLAY_ENV), printed when it loads.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/host_threads.hpp"
#include "driver/banner.hpp"
#include "driver/wait_policy.hpp"

namespace {

namespace fs = std::filesystem;

struct ExeRun {
  int status = -1;
  std::string output;
};

// `quendar --help` with the runtime's report on, the wait settings of the environment
// removed and `env` (assignments) added.
ExeRun help_with(const std::string& env) {
  const fs::path out = fs::temp_directory_path() / ("quendar_wait_" + std::to_string(getpid()));
  const std::string cmd = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_DISPLAY_ENV=verbose " + env +
                          " '" QUENDAR_EXE "' --help > '" + out.string() + "' 2>&1";
  ExeRun r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream f(out);
  std::ostringstream s;
  s << f.rdbuf();
  r.output = s.str();
  fs::remove(out);
  return r;
}

// The value of the last report of setting `name` ("  NAME = 'value'").
std::string last_setting(const std::string& text, const std::string& name) {
  const std::string key = "  " + name + " = '";
  const size_t p = text.rfind(key);
  if (p == std::string::npos) return "";
  const size_t b = p + key.size();
  return text.substr(b, text.find('\'', b) - b);
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

// The spin by the team and the cores other programs leave free: the long one only
// where the whole team fits in the free cores.
TEST(WaitPolicy, SpinByTheTeamAndTheFreeCores) {
  const struct {
    int32_t free_cores, threads;
    const char* spin;
  } cases[] = {
      {15, 15, "10000"},  // an idle host, a team on every core
      {15, 8, "10000"},   {8, 8, "10000"},  // a team that just fits
      {7, 8, "1000"},     // one core short
      {14, 15, "1000"},   {0, 15, "1000"},  {5, 8, "1000"},
      {16, 17, "1000"},   // a fixed team above the cores
      {1, 1, "10000"},    {0, 1, "10000"},  // one thread never waits, however busy the host
      {0, 2, "1000"},     {2, 2, "10000"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(quendar::spin_for_load(c.free_cores, c.threads), c.spin) << c.free_cores << " free, " << c.threads << " threads";
}

// Unset by the user: the program starts once more under the spin of its team and the
// host's load, and does its work once. One thread takes the long spin on any host; a
// team fixed above the cores of the affinity mask the short one, however idle the host.
TEST(WaitPolicy, ProgramSpinByDefault) {
  const std::string above = std::to_string(quendar::affinity_cores() + 1);
  const struct {
    std::string env;
    const char* spin;  // nullptr: either, by the load when the test runs
  } cases[] = {
      {"OMP_NUM_THREADS=1", "10000"},
      {"OMP_NUM_THREADS=" + above + " OMP_DYNAMIC=false", "1000"},
      {"", nullptr},
  };
  std::ostringstream want;
  quendar::help(want);
  for (const auto& c : cases) {
    const ExeRun r = help_with(c.env);
    EXPECT_EQ(r.status, 0) << c.env;
    EXPECT_EQ(count(r.output, "OPENMP DISPLAY ENVIRONMENT BEGIN"), 2u) << c.env << "\n" << r.output;
    const std::string spin = last_setting(r.output, "GOMP_SPINCOUNT");
    if (c.spin != nullptr)
      EXPECT_EQ(spin, c.spin) << c.env << "\n" << r.output;
    else
      EXPECT_TRUE(spin == "1000" || spin == "10000") << r.output;
    EXPECT_EQ(count(r.output, want.str()), 1u) << c.env << "\n" << r.output;
  }
}

// A choice of the user stands: the program is not started again.
TEST(WaitPolicy, UserChoiceKept) {
  const struct {
    const char* env;
    const char* name;
    const char* value;
  } cases[] = {
      {"OMP_WAIT_POLICY=active", "OMP_WAIT_POLICY", "ACTIVE"},
      {"OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT", "0"},
      {"GOMP_SPINCOUNT=123", "GOMP_SPINCOUNT", "123"},
      {"GOMP_SPINCOUNT=10000", "GOMP_SPINCOUNT", "10000"},
      {"GOMP_SPINCOUNT=1000 OMP_NUM_THREADS=1", "GOMP_SPINCOUNT", "1000"},
  };
  for (const auto& c : cases) {
    const ExeRun r = help_with(c.env);
    EXPECT_EQ(r.status, 0) << c.env;
    EXPECT_EQ(last_setting(r.output, c.name), c.value) << c.env << "\n" << r.output;
    EXPECT_EQ(count(r.output, "OPENMP DISPLAY ENVIRONMENT BEGIN"), 1u) << c.env << "\n" << r.output;
  }
}
