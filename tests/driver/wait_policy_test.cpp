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

#include "driver/banner.hpp"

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

// Unset by the user: the program runs with a short spin (10^3 turns, against the
// runtime's default of some 3·10^5) and does its work once.
TEST(WaitPolicy, ShortSpinByDefault) {
  const ExeRun r = help_with("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(last_setting(r.output, "GOMP_SPINCOUNT"), "1000") << r.output;
  std::ostringstream want;
  quendar::help(want);
  EXPECT_EQ(count(r.output, want.str()), 1u) << r.output;
}

// A choice of the user stands.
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
  };
  for (const auto& c : cases) {
    const ExeRun r = help_with(c.env);
    EXPECT_EQ(r.status, 0) << c.env;
    EXPECT_EQ(last_setting(r.output, c.name), c.value) << c.env << "\n" << r.output;
    EXPECT_EQ(count(r.output, "GOMP_SPINCOUNT = '1000'"), 0u) << c.env;
  }
}
