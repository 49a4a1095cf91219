// The trajectory-analysis section of the single-structure runs, from the fixture
// with every analysis off, and the lines of a listing or file.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quendar::test {

// The velocity factor of the quench in thousandths; each pair sets the value after
// the colon of the first line holding its label.
inline std::string analysis_section(const std::string& factor,
                                    const std::vector<std::pair<std::string, std::string>>& values = {}) {
  std::ifstream f(std::filesystem::path(QUENDAR_TEST_DATA) / "single" / "analyse_quench.txt");
  std::stringstream s;
  s << f.rdbuf();
  std::string text = s.str();
  text.replace(text.find("VITESSE"), 7, factor);
  for (const auto& [label, value] : values) {
    const size_t colon = text.find(':', text.find(label));
    text.replace(colon + 2, text.find('\n', colon) - colon - 2, value);
  }
  return "---------------------------------------\n|  Options analyse de trajectoire  |\n"
         "---------------------------------------\n\n" +
         text + "\n";
}

inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

}  // namespace quendar::test
