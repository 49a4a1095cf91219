// Shared reading frame of the force-field files: path, free unit, opener, records
// of a fixed width with give-back, word splitting, and the framed messages that name
// the file and the line of a malformed record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/units.hpp"

namespace quendar::ff {

class FfmFile {
 public:
  // Opens <nomff>/<name> (nomff the force-field directory, name like "REP.FFM") on
  // the first free unit.
  FfmFile(const std::string& nomff, std::string_view name, size_t width = 120);
  // Reads on from a unit opened earlier; the line count starts at `line`.
  FfmFile(std::string_view name, int unit, int line, size_t width = 120)
      : name_(name), width_(width), unit_(unit), line_(line), open_(true) {}
  // Leaves the unit open when this reader is done with it.
  void keep_open() { open_ = false; }
  // Counts lines that were read on the unit by another reader.
  void count(int lines) { line_ += lines; }
  ~FfmFile();
  FfmFile(const FfmFile&) = delete;
  FfmFile& operator=(const FfmFile&) = delete;

  // Reads the next record (blank-padded to the width); counts lines.
  io::ReadResult read(std::string& line);
  void back();
  void rewind();
  void close();
  int unit() const { return unit_; }
  int line_number() const { return line_; }
  const std::string& name() const { return name_; }
  // The path the file was opened with, for messages that send the user to it.
  std::string path() const;

  // Framed error naming the file and the current line, then the error stop.
  [[noreturn]] void error(std::string_view what) const;
  // The same for a line read earlier.
  [[noreturn]] void error(std::string_view what, int line) const;

 private:
  std::string name_;
  size_t width_;
  int unit_ = 0;
  int line_ = 0;
  bool open_ = false;
};

// The first n blank-separated words of a record (fewer when it has fewer).
std::vector<std::string> words(std::string_view line, int n);
// The same, refusing a record with fewer than n words.
std::vector<std::string> words(const FfmFile& f, std::string_view line, int n);

// Free-format values of a word; a word that is no number ends the run as an input
// conversion error, an empty value is refused naming the line.
int32_t word_int(const FfmFile& f, const std::string& w);
double word_real(const FfmFile& f, const std::string& w);
// A parameter value below 1e4 in size: larger ones are no parameter of the terms
// read this way, and would only overflow the printed tables and energies.
double word_bounded(const FfmFile& f, const std::string& w);
// An atom type number of 1..200.
int32_t word_type(const FfmFile& f, const std::string& w);

// A type name padded (or cut) to four characters.
std::string name4(std::string_view w);

inline bool starts(std::string_view line, std::string_view head) {
  return line.substr(0, head.size()) == head;
}
inline bool comment(std::string_view line) { return !line.empty() && line[0] == '#'; }

}  // namespace quendar::ff
