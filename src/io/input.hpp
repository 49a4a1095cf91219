// Number conversion for input: free-form (list-directed) words and fixed-column
// formatted fields. Every reader converts numbers through these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/format.hpp"

namespace quendar::io {

// Free-form conversion of one word of a line: "300.", "1e-3", "1.d-3", "-5";
// a comma or a slash ends the value ("5,3" gives 5 on an integer); an empty value
// (",5", blank) gives no value. A word that is not a number of the asked type ends
// the run with an input conversion error (exit status 2).
std::optional<int32_t> list_int(std::string_view word);
std::optional<int64_t> list_int64(std::string_view word);
std::optional<double> list_real(std::string_view word);

// The same without stopping: false when the word does not convert.
bool try_int(std::string_view word, int64_t& value);
bool try_real(std::string_view word, double& value);

// Free-form read of several values from a text: blanks or commas separate values,
// a slash ends the list, r*value repeats. Returns the values found as items,
// converted to the kinds asked for in `kinds` (Item::Int, Item::Real, Item::Text,
// Item::Logical). Fewer values than asked leaves the rest unset (the result is
// shorter). A value that does not convert ends the run (exit status 2).
std::vector<Item> list_read(std::string_view text, const std::vector<Item::Kind>& kinds);

// Fixed-column formatted input by a format such as "(a4,1x,i5,3f10.4)": blanks in
// numeric fields are ignored, a real field without a decimal point takes D implied
// decimals ("12345" by f6.3 gives 12.345), an empty numeric field reads 0.
// A field that does not convert ends the run (exit status 2).
std::vector<Item> read_formatted(std::string_view fmt, std::string_view line);

// Where a value being converted was read, which the conversion stop names: the
// file, the line's number and text, and the option or field the value is for. A
// reader sets one for the span of its conversions; without one the stop names the
// last line this thread read from a file, when that file is still open.
struct ConversionPlace {
  std::string file;
  int64_t line = 0;
  std::string text;
  std::string option;  // "the option rpol2 of the section energie", "the charge"
};

class ConversionScope {
 public:
  explicit ConversionScope(const ConversionPlace& place);
  ~ConversionScope();
  ConversionScope(const ConversionScope&) = delete;
  ConversionScope& operator=(const ConversionScope&) = delete;

 private:
  const ConversionPlace* outer_;
};

// The input conversion stop: prints the conversion message, naming the word that
// does not convert and where it was read, and ends the run with exit status 2.
[[noreturn]] void conversion_error(std::string_view what, std::string_view text);

}  // namespace quendar::io
