// Frame of the section-reader tests: the section's content lines are written to a
// file and opened on a unit positioned on the first of them, as the walk of the
// parameter file leaves it for a reader.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>

#include "input_fixture.hpp"

namespace quendar::testing {

// Path and text of a fixture of these tests.
inline std::string rest_data(const std::string& name) {
  return std::string(QUENDAR_TEST_DATA) + "/inputrest/" + name;
}
inline std::string rest_text(const std::string& name) {
  std::ifstream in(rest_data(name));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  // A section reader on the fixture's record: a reader of one or two themes is
  // given the record for each, the analysis reader (foptan) its five themes by name.
  template <class F>
  std::function<void(int32_t)> on(F* f) {
    return [this, f](int32_t u) {
      if constexpr (std::is_invocable_v<F*, Partage&, int32_t>)
        f(st, u);
      else if constexpr (std::is_invocable_v<F*, Partage&, Partage&, int32_t>)
        f(st, st, u);
      else {
        const Themes t(st);
        f(t.topt, t.sel, t.sopt, t.fopt, t.copt, u);  // foptan
      }
    };
  }
  // Runs a section reader on the lines; the exit status it stops with, or -1.
  int run(const std::function<void(int32_t)>& reader, const std::string& text) {
    open_text(text);
    return status_of([&] { reader(unit); });
  }
};

}  // namespace quendar::testing
