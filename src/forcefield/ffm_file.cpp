/*
 * Reads force-field files line by line and turns their words into checked numbers. An FfmFile
 * opens its file on construction and counts the lines read, and the checking functions take it so
 * that a bad word is reported with file name and line. The checks build on one another: word_type
 * and word_bounded convert through word_int and word_real, then test the range.
 */
#include "forcefield/ffm_file.hpp"

#include <algorithm>
#include <cmath>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "input/option_lines.hpp"
#include "io/input.hpp"

namespace quendar::ff {

FfmFile::FfmFile(const std::string& nomff, std::string_view name, size_t width) : name_(name), width_(width) {
  std::string path;
  namefic2(1024, nomff, "/" + name_, path);
  nficout(1, unit_);
  fopen(1024, path, unit_);
  open_ = true;
}

FfmFile::~FfmFile() {
  // close() clears open_, so a unit closed earlier is not closed again here.
  if (open_ && io::is_open(unit_)) io::close(unit_);
}

io::ReadResult FfmFile::read(std::string& line) {
  const io::ReadResult r = io::read_line(unit_, line, width_);
  // End of file and errors leave the count at the last line read.
  if (r == io::ReadResult::ok) ++line_;
  return r;
}

std::string FfmFile::path() const {
  const std::string p = io::is_open(unit_) ? trim(io::name_of(unit_)) : std::string();
  return p.empty() ? name_ : p;
}

void FfmFile::back() {
  io::backspace(unit_);
  // Keeps the count in step, so the line has the same number when read again.
  --line_;
}

void FfmFile::rewind() {
  io::rewind(unit_);
  line_ = 0;
}

void FfmFile::close() {
  if (open_) io::close(unit_);
  open_ = false;
}

void FfmFile::error(std::string_view what) const { error(what, line_); }

void FfmFile::error(std::string_view what, int line) const {
  fatal("(//,' Error in ',a,' at line ',i0,' : ',a,', must stop ',//)", name_, line, std::string(what));
}

std::vector<std::string> words(std::string_view line, int n) {
  Array<int32_t, 2> np(2, n);
  readpar(1024, line, n, np);
  std::vector<std::string> w;
  // np holds 1-based first and last positions, so 3 and 5 become substr(2, 3). The first missing
  // word ends the list, which may be shorter than n.
  for (int k = 1; k <= n && np(1, k) > 0; ++k)
    w.emplace_back(line.substr(static_cast<size_t>(np(1, k) - 1),
                               static_cast<size_t>(np(2, k) - np(1, k) + 1)));
  return w;
}

std::vector<std::string> words(const FfmFile& f, std::string_view line, int n) {
  std::vector<std::string> w = words(line, n);
  if (static_cast<int>(w.size()) < n)
    f.error(std::to_string(n) + " words expected, " + std::to_string(w.size()) + " found");
  return w;
}

int32_t word_int(const FfmFile& f, const std::string& w) {
  const std::optional<int32_t> v = io::list_int(w);
  if (!v) f.error("no value in word '" + w + "'");
  return *v;
}

double word_real(const FfmFile& f, const std::string& w) {
  const std::optional<double> v = io::list_real(w);
  if (!v) f.error("no value in word '" + w + "'");
  return *v;
}

double word_bounded(const FfmFile& f, const std::string& w) {
  const double v = word_real(f, w);
  // Written as a negation so that NaN is rejected too.
  if (!(std::abs(v) < 1.0e4)) {
    std::string t = io::fmt("(es10.3)", v);
    t = t.substr(0, t.find('\n'));
    // min covers an all-blank text, where find_first_not_of returns npos.
    f.error("value " + t.substr(std::min(t.size(), t.find_first_not_of(' '))) + " outside -1E4..1E4");
  }
  return v;
}

int32_t word_type(const FfmFile& f, const std::string& w) {
  const int32_t t = word_int(f, w);
  if (t < 1 || t > 200) f.error("atom type " + std::to_string(t) + " outside 1-200");
  return t;
}

std::string name4(std::string_view w) {
  std::string s(w.substr(0, 4));
  s.resize(4, ' ');
  return s;
}

}  // namespace quendar::ff
