// The figures the README and docs/ quote from the examples, checked against the runs
// that produce them: a test formats what the example printed as the text quotes it
// and looks for that text in the file, so that a figure which drifts from the program
// fails a test instead of going stale.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quendar::test {

// The text of a documentation file (relative to the source directory) with its line
// ends and runs of blanks made single blanks, and the typographic minus (U+2212)
// written as '-', so that a figure may be found wherever the text wraps it.
inline std::string documentation_text(const std::string& file) {
  std::ifstream in(std::filesystem::path(QUENDAR_SOURCE_DIR) / file);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string raw = ss.str();
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw.compare(i, 3, "\xE2\x88\x92") == 0) {  // U+2212 MINUS SIGN
      out += '-';
      i += 2;
      continue;
    }
    const char c = raw[i] == '\n' || raw[i] == '\t' ? ' ' : raw[i];
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// v with d decimals ("-85.19").
inline std::string decimals(double v, int d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", d, v);
  return b;
}

// v as the texts write a small number: "4.0·10⁻³", "-2.2·10⁻²" (d decimals of the
// mantissa; the minus sign as '-', as documentation_text reads it).
inline std::string times_ten(double v, int d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*e", d, v);
  const std::string s = b;
  const size_t e = s.find('e');
  const int ex = std::stoi(s.substr(e + 1));
  static const char* super[] = {"\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
                                "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string out = s.substr(0, e) + "\u00B710";
  if (ex < 0) out += "\u207B";
  for (char c : std::to_string(ex < 0 ? -ex : ex)) out += super[c - '0'];
  return out;
}

// The text with the sign of every printed zero ("-0.000000") dropped: the sign of a
// value that rounds to zero is round-off, which the thread count may change.
inline std::string unsigned_zeros(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '-' && i + 2 < s.size() && s[i + 1] == '0' && s[i + 2] == '.' &&
        (i == 0 || !std::isdigit(static_cast<unsigned char>(s[i - 1])))) {
      size_t j = i + 3;
      while (j < s.size() && s[j] == '0') ++j;
      if (j == s.size() || !std::isdigit(static_cast<unsigned char>(s[j]))) continue;  // a zero: no sign
    }
    out += s[i];
  }
  return out;
}

// Whether the documentation file quotes `figure` (compared as documentation_text
// reads the file, the signs of zeros left out).
inline ::testing::AssertionResult documented(const std::string& file, const std::string& figure) {
  std::string f;
  for (char c : figure)
    if (!(c == ' ' && !f.empty() && f.back() == ' ')) f += c;
  f = unsigned_zeros(f);
  if (unsigned_zeros(documentation_text(file)).find(f) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << file << " does not quote \"" << f
                                       << "\": the example prints that now; correct the text";
}

}  // namespace quendar::test
