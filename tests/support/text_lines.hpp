// The text of a file, the lines of a listing that hold a given text (every line for an
// empty one) and the numbers of a line, for tests that read listings and files.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quendar::test {

// The whole file (empty when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_with(const std::string& s, const std::string& key) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);)
    if (line.find(key) != std::string::npos) v.push_back(line);
  return v;
}

// The text without the lines that begin with `head`.
inline std::string without_lines_starting(const std::string& s, const std::string& head) {
  std::string out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(head, 0) != 0) out += line + "\n";
  if (!s.empty() && s.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

// The text without the lines by which a run says that it kept an earlier output under
// a back-up name (" Earlier file A kept as B"): a run repeated in the same directory
// prints them where the first run did not, and with other numbers.
inline std::string without_backup_notes(const std::string& s) { return without_lines_starting(s, " Earlier file "); }

// The blank-separated numbers of a line from column `from` (0-based) on.
inline std::vector<double> numbers_from(const std::string& line, size_t from) {
  std::istringstream in(line.substr(from));
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

}  // namespace quendar::test
