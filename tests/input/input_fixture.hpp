// Common set-up of the parameter-file tests: a clean state, the listing captured,
// a private scratch directory, and helpers that run a reader and report how the
// run stopped.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "input/parameter_file.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"

namespace quendar::testing {

namespace fs = std::filesystem;

inline std::string data_file(const std::string& name) {
  return std::string(QUENDAR_TEST_DATA) + "/input/" + name;
}

// A 1024-column text: `s` padded with blanks.
inline std::string padded(const std::string& s, size_t n = 1024) {
  std::string r = s;
  r.resize(n, ' ');
  return r;
}

class InputTest : public ::testing::Test {
 protected:
  Partage st;  // the record the readers fill
  std::ostringstream out;
  fs::path dir;

  void SetUp() override {
    for (const char* v : {"QUENDAR_FF", "QUENDAR_WORK", "QUENDAR_FMM_THETA"}) ::unsetenv(v);
    io::reset_units();
    io::set_listing(&out);
    perf = Perf{};
    parallel = Parallel{};
    dir = fs::temp_directory_path() /
          ("quendar_input_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    io::set_listing(nullptr);
    io::reset_units();
    fs::remove_all(dir);
  }

  // The stop of an option line without a value: the section's message, then the
  // file (in the scratch directory), the line's number and the line read.
  std::string no_value(const std::string& section_field, const std::string& file, int line_no,
                       const std::string& line) const {
    return "\n\n Erreur lecture options subroutine : " + section_field + " must stop \n In " + (dir / file).string() +
           ", line " + std::to_string(line_no) + ", the line read (\"" + line +
           "\") has no value after a colon: an option line is missing or out of place there\n\n\n";
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Reads a parameter file made of the given text.
  void read_text(const std::string& text, bool cflag = true) {
    inits(st, cflag, padded(write("donnee", text)));
  }
  // A file holding one section: its header, the two skipped lines, the body.
  void read_section(const std::string& header, const std::string& body) {
    read_text(header + "\n-----\n\n" + body);
  }

  // Runs `f` and returns the exit status it stops with, or -1 when it returns.
  static int stop_status(const std::function<void()>& f) {
    try {
      f();
    } catch (const run_stopped& e) {
      return e.status;
    }
    return -1;
  }
};

}  // namespace quendar::testing
