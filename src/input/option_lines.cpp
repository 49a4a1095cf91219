/*
 * Reads option lines into a blank-padded buffer and picks words out of them by column.
 * OptionSection holds one current line: a read replaces it, word() locates its value through
 * lecpar(), and value() or yes() interprets that word. The next_ methods chain these steps, while
 * optional() peeks at a line and hands it back if the label differs. A line must therefore be read
 * before its word is asked for.
 */
#include "input/option_lines.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/input.hpp"
#include "io/units.hpp"

namespace quendar {

namespace {

// Character of column c (1-based); columns beyond the text are blanks.
char col(std::string_view s, int64_t c) {
  // Answering blank outside the text lets the scanners run to a fixed column count without
  // checking the string's length.
  return c >= 1 && c <= static_cast<int64_t>(s.size()) ? s[static_cast<size_t>(c - 1)] : ' ';
}

}  // namespace

io::ReadResult read_option_line(int32_t unit, std::string& line) {
  const io::ReadResult r = io::read_line(unit, line, line_width);
  // The padding is wider than the text taken from the file, so a word in a freshly read line is
  // always followed by the blank that lecpar() needs to find its end.
  if (r == io::ReadResult::ok) line.resize(line_buffer, ' ');
  return r;
}

std::string_view columns(std::string_view line, int32_t first, int32_t last) {
  if (first < 1) first = 1;
  if (last > static_cast<int32_t>(line.size())) last = static_cast<int32_t>(line.size());
  // An inverted range gives an empty view, so columns 0 and 0, meaning no word, become first 1 and
  // last 0 and yield nothing.
  if (last < first) return {};
  return line.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

void lecpar(int32_t nsub, std::string_view nomsub, std::string_view titre, int32_t nlonom,
            int32_t& ninit, int32_t& nfin, std::string_view file, int64_t line_no) {
  ninit = 0;
  nfin = 0;
  for (int32_t i = 1; i <= nlonom; ++i) {
    if (col(titre, i) != ':') continue;
    ninit = 0;
    nfin = 0;
    for (int32_t j = i + 1; j <= nlonom; ++j) {
      if (col(titre, j) != ' ') {
        ninit = j;
        break;
      }
    }
    // Only blanks follow this colon, so the search moves on to the next one. In "Order: 2 fast"
    // the first colon is in column 6 and the word found is column 8 alone.
    if (ninit == 0) continue;
    for (int32_t j = ninit + 1; j <= nlonom; ++j) {
      if (col(titre, j) == ' ') {
        nfin = j - 1;
        break;
      }
    }
    if (nfin > 0) return;
  }
  std::string_view sub = nomsub.substr(0, static_cast<size_t>(std::max(0, nsub)));
  if (!file.empty() && line_no > 0)
    fatal("(//,' Erreur lecture options subroutine : ',a20,' must stop ',/,' In ',a,', line ',i0,', the line read (\"',"
          "a,'\") has no value after a colon: an option line is missing or out of place there',//)",
          sub, file, line_no, trim(titre));
  if (!file.empty())
    fatal("(//,' Erreur lecture options subroutine : ',a20,' must stop ',/,' In ',a,', the line read (\"',a,"
          "'\") has no value after a colon: an option line is missing or out of place there',//)",
          sub, file, trim(titre));
  fatal("(//,' Erreur lecture options subroutine : ',a20,' must stop ',//)", sub);
}

void finter(std::string_view titre, int32_t nlonom, int32_t ninit, int32_t& nk) {
  nk = ninit;
  if (nlonom <= ninit) return;
  for (int32_t c = ninit + 1; c <= nlonom; ++c) {
    if (col(titre, c) == ' ') continue;
    if (c == nlonom) return;
    for (int32_t b = c + 1; b <= nlonom; ++b) {
      if (col(titre, b) == ' ') {
        nk = b - 1;
        return;
      }
    }
    return;
  }
}

void readpar(int32_t nchain, std::string_view chain, int32_t mpara, Array<int32_t, 2>& npara) {
  // No words wanted means the table is not touched, so its size is checked only after this.
  if (mpara < 1) return;
  quendar_assert(npara.extent(1) >= 2 && npara.ubound(2) >= mpara, "readpar: word table too small",
                 __FILE__, __LINE__);
  int32_t s = 1;
  for (int32_t k = 1; k <= mpara; ++k) {
    int32_t c = s;
    while (c <= nchain && col(chain, c) == ' ') ++c;
    if (c > nchain) return;
    npara(1, k) = c;
    int32_t b = c + 1;
    while (b <= nchain && col(chain, b) != ' ') ++b;
    if (b <= nchain) {
      npara(2, k) = b - 1;
      // The next search starts at the blank that closed this word: "ab  cd " gives 1 to 2, resumes
      // at column 3, then gives 5 to 6.
      s = b;
    }
  }
}

// Nothing is read here. The three texts are kept as views, so they must outlive the section;
// string literals do.
OptionSection::OptionSection(int32_t unit, std::string_view name, std::string_view short_fmt,
                             std::string_view error_fmt)
    : unit_(unit), name_(name), short_fmt_(short_fmt), error_fmt_(error_fmt) {}

const std::string& OptionSection::read() {
  const io::ReadResult r = read_option_line(unit_, line_);
  if (r == io::ReadResult::eof) fatal(short_fmt_);
  if (r == io::ReadResult::error) fatal(error_fmt_);
  return line_;
}

void OptionSection::refuse(std::string_view what) const {
  fatal("(/,' Options ',a,' : ',a,' (',a,' line ',i0,'), must stop',/)", name_, what, io::name_of(unit_),
        io::line_of(unit_));
}

void OptionSection::stop(std::string_view text, int64_t back) const {
  fatal("(//,a,' (',a,' line ',i0,'), must stop',//)", text, io::name_of(unit_), io::line_of(unit_) - back);
}

const std::string& OptionSection::read_unguarded() {
  const io::ReadResult r = read_option_line(unit_, line_);
  if (r == io::ReadResult::eof)
    io::conversion_error("end of file in the options", std::string(name_));
  if (r == io::ReadResult::error) fatal(error_fmt_);
  return line_;
}

bool OptionSection::optional(std::string_view label, bool guarded) {
  if (guarded)
    read();
  else
    read_unguarded();
  // The label is compared from column 1, so its leading blanks and letter case must match as well.
  if (std::string_view(line_).substr(0, label.size()) == label) return true;
  // Only the file position goes back: line_ still holds the refused line until the next read, so
  // converting a value after false would use the wrong line.
  give_back();
  return false;
}

void OptionSection::give_back() { io::backspace(unit_); }

// Each call scans line_ again, so edits made through line() are seen, and word_first() and
// word_last() describe the latest call. The returned view points into line_ and must not be kept
// past the next read.
std::string_view OptionSection::word() {
  lecpar(static_cast<int32_t>(name_.size()), name_, line_, line_buffer, ninit_, nfin_, trim(io::name_of(unit_)),
         io::line_of(unit_));
  return columns(line_, ninit_, nfin_);
}

void OptionSection::value(int32_t& v) {
  // When the conversion yields no number, v keeps what the caller put there.
  if (auto x = io::list_int(word())) v = *x;
}

void OptionSection::value(double& v) {
  if (auto x = io::list_real(word())) v = *x;
}

bool OptionSection::yes() { return word() == "Yes"; }

int32_t OptionSection::next_int(int32_t def) {
  read();
  // def is a local copy serving as both default and result, so the caller's own value is
  // untouched.
  value(def);
  return def;
}

double OptionSection::next_real(double def) {
  read();
  value(def);
  return def;
}

bool OptionSection::next_yes() {
  read();
  return yes();
}

}  // namespace quendar
