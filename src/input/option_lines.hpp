// Option lines of the parameter file and the word scanners shared by every reader
// of text input.
//
// An option line is "label: value [comment]": the value is the first word after
// the first colon, converted in free form; a yes/no option is true only for the
// word "Yes". Lines are read as their first 120 characters into a 1024-column
// buffer padded with blanks. Column numbers are 1-based.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/units.hpp"
#include "state/array.hpp"

namespace quendar {

inline constexpr int32_t line_width = 120;   // characters taken from a line
inline constexpr int32_t line_buffer = 1024; // columns of the line buffer

// Reads the next line of `unit` as 120 columns, blank-padded to 1024.
io::ReadResult read_option_line(int32_t unit, std::string& line);

// Value word of an option line: first and last column of the first word after the
// first ':' within columns 1..nlonom. Stops the run, naming the section `nomsub`
// (its first `nsub` characters), when there is none; a non-empty `file` (the file the
// line was read from) adds a line naming the file, the line's number `line_no` (when
// known) and the line read.
void lecpar(int32_t nsub, std::string_view nomsub, std::string_view titre, int32_t nlonom,
            int32_t& ninit, int32_t& nfin, std::string_view file = {}, int64_t line_no = 0);

// Last column of the first word that begins after column `ninit` (`ninit` when
// there is none, or when the word runs up to column `nlonom`).
void finter(std::string_view titre, int32_t nlonom, int32_t ninit, int32_t& nk);

// Splits columns 1..nchain of `chain` into blank-separated words: npara(1,k) and
// npara(2,k) are the first and last column of word k, for k = 1..mpara. Entries
// of words the text does not hold are left as they were. npara must have at least
// mpara columns.
void readpar(int32_t nchain, std::string_view chain, int32_t mpara, Array<int32_t, 2>& npara);

// Text of columns first..last (1-based, inclusive) of a line.
std::string_view columns(std::string_view line, int32_t first, int32_t last);

// Reader of one option section: the unit it reads, the section name for the
// value-word message, and the section's own end-of-file and read-error messages
// (column formats printed as they stand).
class OptionSection {
 public:
  OptionSection(int32_t unit, std::string_view name, std::string_view short_fmt,
                std::string_view error_fmt);

  // Reads the next line. A guarded read stops with the section's messages at an end
  // of file or a read error; an unguarded one ends the run with the input
  // conversion error at an end of file.
  const std::string& read();
  const std::string& read_unguarded();
  // An optional line: read, and kept when its first characters equal `label`
  // exactly; otherwise given back to the file, and false.
  bool optional(std::string_view label, bool guarded = true);
  // Gives the current line back to the file.
  void give_back();

  // The value word of the current line, and its columns.
  std::string_view word();
  int32_t word_first() const { return ninit_; }
  int32_t word_last() const { return nfin_; }
  // Free-form conversion of the value word into a variable already holding its
  // default; a word that starts with a comma or a slash leaves the default.
  void value(int32_t& v);
  void value(double& v);
  // true exactly when the value word is "Yes".
  bool yes();
  // Reads the next line (guarded) and converts its value word; `def` is the value
  // when the word provides none.
  int32_t next_int(int32_t def);
  double next_real(double def);
  bool next_yes();

  std::string& line() { return line_; }
  int32_t unit() const { return unit_; }
  std::string_view name() const { return name_; }
  // Stops the run: the value of the current line is outside its range, which
  // `what` says ("<label> <value> outside its range, ..."), with the file and the
  // line's number.
  [[noreturn]] void refuse(std::string_view what) const;
  // Stops the run with the message `text` framed, the file and the number of the
  // current line (or of the line `back` lines before it) after it.
  [[noreturn]] void stop(std::string_view text, int64_t back = 0) const;

 private:
  int32_t unit_;
  std::string_view name_, short_fmt_, error_fmt_;
  std::string line_;
  int32_t ninit_ = 0, nfin_ = 0;
};

}  // namespace quendar
