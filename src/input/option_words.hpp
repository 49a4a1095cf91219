// Small helpers of the section readers for lines that carry more than their value
// word: words after the value, word tables, fixed-width texts, scaled counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

// Whether the line begins with `label` (compared over the label's length).
bool starts(std::string_view line, std::string_view label);

// The first blank-separated word that begins after column `col` (1-based); empty
// when only blanks follow.
std::string_view word_after(std::string_view line, int32_t col);

// The text cut or padded with blanks to n characters.
std::string pad(std::string_view text, size_t n);

// The line as a "(Nx,a120)" format reads it: columns skip+1 .. skip+120, in a
// 1024-column buffer.
std::string skip_columns(std::string_view line, int32_t skip);

// The first `mpara` words of a text, by readpar; `count` is the number found.
struct Words {
  Words(std::string_view text, int32_t mpara);
  std::string_view operator()(int32_t k) const;  // word k, 1 <= k <= count
  int32_t count = 0;

 private:
  std::string_view text_;
  Array<int32_t, 2> npara_;
};

// v * factor for a count given in hundreds or thousands; a product beyond 4 bytes
// stops the run with a framed message naming the section.
int32_t scaled(int32_t v, int32_t factor, std::string_view section);

// A step count entered in units of `unit` steps when positive, as an exact count
// when negative. A count that does not fit 4 bytes is refused, naming the section.
int32_t step_count(int32_t entry, int64_t unit, std::string_view section);

}  // namespace quendar
