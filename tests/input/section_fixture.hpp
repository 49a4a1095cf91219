// Frame of the section-reader tests: the section's content lines are written to a
// file and opened on a unit positioned on the first of them, as the walk of the
// parameter file leaves it for a reader.
#pragma once

#include <string>

#include "input_fixture.hpp"

namespace quendar::testing {

class SectionTest : public InputTest {
 protected:
  static constexpr int unit = 20;

  void open_text(const std::string& text) {
    ASSERT_EQ(io::open(unit, write("section.txt", text), io::Status::old), 0);
  }
  std::string write_file(const std::string& name, const std::string& text) { return write(name, text); }
  // The next line of the test unit without its trailing blanks, or "<eof>".
  std::string next_line() {
    std::string line;
    if (io::read_line(unit, line) != io::ReadResult::ok) return "<eof>";
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }
  static int status_of(const std::function<void()>& f) { return stop_status(f); }
};

}  // namespace quendar::testing
