// The parts of the structure fixtures that tests read for their expectations: the
// atom lines of a structure file (.sle) and the coordinate block of an XYZ file.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quendar::test {

// The words of every atom line of the structure file text `sle`: the lines after the
// "Number of atoms :" line and the separator below it, as many as that line counts.
// Each line reads "element type-name type mass charge field-charge polarizability"
// and then the PDB labels. A missing count or atom line throws.
inline std::vector<std::vector<std::string>> sle_atoms(const std::string& sle) {
  std::istringstream in(sle);
  std::string line;
  const std::string label = "Number of atoms :";
  while (std::getline(in, line) && line.rfind(label, 0) != 0) {
  }
  if (line.rfind(label, 0) != 0) throw std::runtime_error("structure file without an atom count");
  const int n = std::stoi(line.substr(label.size()));
  std::getline(in, line);
  std::vector<std::vector<std::string>> atoms;
  for (int a = 0; a < n; ++a) {
    if (!std::getline(in, line)) throw std::runtime_error("structure file short of atom " + std::to_string(a + 1));
    std::istringstream w(line);
    std::vector<std::string> words;
    for (std::string t; w >> t;) words.push_back(t);
    atoms.push_back(words);
  }
  return atoms;
}

// The positions of the first n atoms of the XYZ file `file`, three per atom in file
// order: a title line, then per atom its name and its three coordinates (Å). A
// missing or unreadable atom line throws, so that a fixture which does not match its
// structure file fails the test instead of lending it zeros.
inline std::vector<double> xyz_positions(const std::filesystem::path& file, size_t n) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) throw std::runtime_error(file.string() + ": no title line");
  std::vector<double> x;
  x.reserve(3 * n);
  for (size_t a = 0; a < n; ++a) {
    std::string name;
    double v[3];
    std::istringstream w;
    if (std::getline(in, line)) w.str(line);
    if (!(w >> name >> v[0] >> v[1] >> v[2]))
      throw std::runtime_error(file.string() + ": no coordinates for atom " + std::to_string(a + 1));
    x.insert(x.end(), v, v + 3);
  }
  return x;
}

}  // namespace quendar::test
