/*
 * Cuts words and fixed-width fields out of option lines and converts counts to steps. The text
 * helpers return views into the caller's line or new padded strings, and Words keeps the column
 * limits that readpar finds so that words can be fetched by number. The two count functions
 * compute in 64 bits and stop the run when the result does not fit 32.
 */
#include "input/option_words.hpp"

#include <limits>

#include "base/errors.hpp"
#include "input/option_lines.hpp"

namespace quendar {

bool starts(std::string_view line, std::string_view label) {
  return line.substr(0, label.size()) == label;
}

std::string_view word_after(std::string_view line, int32_t col) {
  // Index col, counted from 0, is column col + 1, so the search starts right after column col.
  const size_t a = line.find_first_not_of(' ', static_cast<size_t>(col));
  if (a == std::string_view::npos) return {};
  const size_t b = line.find(' ', a);
  return line.substr(a, b == std::string_view::npos ? b : b - a);
}

std::string pad(std::string_view text, size_t n) {
  std::string s(text.substr(0, n));
  s.resize(n, ' ');
  return s;
}

std::string skip_columns(std::string_view line, int32_t skip) {
  const size_t from = std::min(line.size(), static_cast<size_t>(skip));
  // The inner pad cuts to the width of the format, the outer one only adds blanks.
  return pad(pad(line.substr(from), line_width), line_buffer);
}

// Only a view of the text is kept, so the text must outlive this object.
Words::Words(std::string_view text, int32_t mpara)
    : text_(text), npara_(Range(2), Range(std::max(mpara, 1))) {
  readpar(static_cast<int32_t>(text.size()), text, mpara, npara_);
  // readpar leaves the end of a word that runs to the end of the text unset
  for (int32_t k = 1; k <= mpara && npara_(1, k) > 0; ++k) {
    count = k;
    if (npara_(2, k) == 0) {
      npara_(2, k) = static_cast<int32_t>(text.size());
      break;
    }
  }
}

std::string_view Words::operator()(int32_t k) const {
  return columns(text_, npara_(1, k), npara_(2, k));
}

int32_t scaled(int32_t v, int32_t factor, std::string_view section) {
  // Widened before multiplying: 30000000 x 100 is 3000000000, above 2147483647, and is caught
  // instead of wrapping.
  const int64_t x = int64_t{v} * factor;
  if (x > std::numeric_limits<int32_t>::max() || x < std::numeric_limits<int32_t>::min())
    fatal("(//,' Erreur lecture options ',a,' : valeur trop grande ',i11,' x ',i5,', must stop ',//)",
          section, v, factor);
  return static_cast<int32_t>(x);
}

int32_t step_count(int32_t entry, int64_t unit, std::string_view section) {
  // With unit 1000, an entry of 3 gives 3000 steps and -250 gives 250. Widening before the
  // negation also covers the lowest 32-bit value.
  const int64_t n = entry >= 0 ? static_cast<int64_t>(entry) * unit : -static_cast<int64_t>(entry);
  if (n > std::numeric_limits<int32_t>::max())
    fatal("(/,' Options ',a,' : step count ',i0,' x ',i0,' too large, must stop ',/)", section, entry, unit);
  return static_cast<int32_t>(n);
}

}  // namespace quendar
