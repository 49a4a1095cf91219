/*
 * Cuts text lines into words or fixed-column numbers, reporting malformed numbers through the
 * result, and opens files by base name and extension, where failure is fatal.
 */
#include "output/text_fields.hpp"

#include <sstream>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/input.hpp"

namespace quendar {

std::vector<std::string> line_words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

namespace {

// Columns count from 0, and a line that ends inside the field gives a shorter text. Only spaces at
// the two ends are dropped, so a blank between digits stays.
std::string field_text(const std::string& line, size_t at, size_t width) {
  if (at >= line.size()) return {};
  const std::string s = line.substr(at, width);
  const size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// A field that is blank or lies beyond the end of the line succeeds with 0, so true does not prove
// that a number was there.
bool real_field(const std::string& line, size_t at, size_t width, double& v) {
  const std::string s = field_text(line, at, width);
  if (s.empty()) {
    v = 0.0;
    return true;
  }
  return io::try_real(s, v);
}

bool int_field(const std::string& line, size_t at, size_t width, int64_t& v) {
  const std::string s = field_text(line, at, width);
  if (s.empty()) {
    v = 0;
    return true;
  }
  return io::try_int(s, v);
}

int32_t open_named(const std::string& base, std::string_view ext, io::Status status, io::Form form,
                   io::Position pos) {
  std::string name;
  namefic(1024, base, ext, name);
  int32_t unit = 0;
  nficout(1, unit);
  const int rc = io::open(unit, name, status, form, pos);
  refuse_over_input(rc, name);
  if (rc != 0)
    fatal("(//,' Error : file ',a,' cannot be opened, must stop',//)", trim(name));
  return unit;
}

}  // namespace quendar
