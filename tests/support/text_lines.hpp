// The lines of a listing that hold a given text, for tests that read listings.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace quendar::test {

inline std::vector<std::string> lines_with(const std::string& s, const std::string& key) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);)
    if (line.find(key) != std::string::npos) v.push_back(line);
  return v;
}

}  // namespace quendar::test
