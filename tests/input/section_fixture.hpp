// Test frame for the option-section readers: each test writes a section's content
// lines to a file, opens it on a unit positioned on the first line, runs the reader
// and reads the listing back from a string buffer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "driver/errors.hpp"
#include "io/units.hpp"
#include "state/parallel.hpp"
#include "state/partage.hpp"

namespace quendar::testing {

class SectionTest : public ::testing::Test {
 protected:
  static constexpr int unit = 20;
  std::ostringstream out;
  std::filesystem::path dir;

  void SetUp() override {
    partage = Partage{};
    parallel = Parallel{};
    io::reset_units();
    io::set_listing(&out);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = std::string("quendar_inputrest_") + info->test_suite_name() + "_" + info->name();
    for (char& c : tag)
      if (c == '/') c = '_';
    dir = std::filesystem::temp_directory_path() / tag;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    io::reset_units();
    std::filesystem::remove_all(dir);
  }

  std::string write_file(const std::string& name, const std::string& text) {
    const auto path = dir / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // Opens the lines on the test unit, positioned on the first one.
  void open_text(const std::string& text) {
    const std::string path = write_file("section.txt", text);
    ASSERT_EQ(io::open(unit, path, io::Status::old), 0);
  }
  // The next line of the test unit without its trailing blanks, or "<eof>".
  std::string next_line() {
    std::string line;
    if (io::read_line(unit, line) != io::ReadResult::ok) return "<eof>";
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }
  // Runs f and returns the exit status it stops with (-1 when it returns).
  static int status_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const run_stopped& e) {
      return e.status;
    }
    return -1;
  }
};

}  // namespace quendar::testing
