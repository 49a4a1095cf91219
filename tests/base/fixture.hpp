// Shared set-up of the run-time service tests: fresh service records, the listing
// and the standard error of the program captured in strings, and a scratch directory
// removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "io/units.hpp"

namespace quendar::test {

namespace fs = std::filesystem;

class ServiceTest : public ::testing::Test {
 protected:
  std::ostringstream out, err;
  fs::path tmp;

  // The start of the scratch directory's name, so that test programs running at
  // once do not share one.
  virtual const char* scratch_prefix() const { return "quendar_base_"; }

  void SetUp() override {
    io::reset_units();
    io::set_listing(&out);
    io::set_error_stream(&err);
    parallel = Parallel{};
    malloc_mod = MallocMod{};
    timers_mod = TimersMod{};
    perf = Perf{};
    tmp = fs::temp_directory_path() /
          (scratch_prefix() + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp);
    fs::create_directories(tmp);
  }
  void TearDown() override {
    io::reset_units();
    fs::remove_all(tmp);
  }

  static void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  static std::string read_file(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

inline std::string padded(std::string s, size_t n = 1024) {
  s.resize(n, ' ');
  return s;
}

}  // namespace quendar::test
