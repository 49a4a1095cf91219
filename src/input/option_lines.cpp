#include "input/option_lines.hpp"

#include <algorithm>
#include <cctype>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/input.hpp"
#include "io/units.hpp"

namespace quendar {

namespace {

// Character of column c (1-based); columns beyond the text are blanks.
char col(std::string_view s, int64_t c) {
  return c >= 1 && c <= static_cast<int64_t>(s.size()) ? s[static_cast<size_t>(c - 1)] : ' ';
}

}  // namespace

io::ReadResult read_option_line(int32_t unit, std::string& line) {
  const io::ReadResult r = io::read_line(unit, line, line_width);
  if (r == io::ReadResult::ok) line.resize(line_buffer, ' ');
  return r;
}

std::string_view columns(std::string_view line, int32_t first, int32_t last) {
  if (first < 1) first = 1;
  if (last > static_cast<int32_t>(line.size())) last = static_cast<int32_t>(line.size());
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
      s = b;
    }
  }
}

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
  if (std::string_view(line_).substr(0, label.size()) == label) return true;
  give_back();
  return false;
}

void OptionSection::give_back() { io::backspace(unit_); }

std::string_view OptionSection::word() {
  lecpar(static_cast<int32_t>(name_.size()), name_, line_, line_buffer, ninit_, nfin_, trim(io::name_of(unit_)),
         io::line_of(unit_));
  return columns(line_, ninit_, nfin_);
}

namespace {

// The option's name as the line spells it: the label before the colon, without
// its leading dashes and blanks.
std::string label_of(std::string_view line) {
  std::string_view label = line.substr(0, line.find(':'));
  const size_t a = label.find_first_not_of(" -");
  return a == std::string_view::npos ? std::string() : trim(label.substr(a));
}

}  // namespace

io::ConversionPlace OptionSection::place(std::string_view option) const {
  io::ConversionPlace p;
  p.file = trim(io::name_of(unit_));
  if (p.file.empty()) p.file = "the parameter file";
  p.line = io::line_of(unit_);
  p.text = line_.substr(0, line_width);
  const std::string name = option.empty() ? label_of(line_) : std::string(option);
  p.option = "the option " + name + " of the section " + std::string(name_);
  return p;
}

void OptionSection::value(int32_t& v, std::string_view option) {
  const std::string_view w = word();
  const io::ConversionPlace p = place(option);
  const io::ConversionScope at(p);
  if (auto x = io::list_int(w)) v = *x;
}

void OptionSection::value(double& v, std::string_view option) {
  const std::string_view w = word();
  const io::ConversionPlace p = place(option);
  const io::ConversionScope at(p);
  if (auto x = io::list_real(w)) v = *x;
}

bool OptionSection::yes(std::string_view option) { return choice({"Yes", "No"}, option) == "Yes"; }

std::string_view OptionSection::choice(std::initializer_list<std::string_view> accepted, std::string_view option) {
  const std::string_view w = word();
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  for (const std::string_view a : accepted)
    if (same(w, a)) return a;
  // "Yes or No", "Yes, noH or No".
  std::string words;
  size_t k = 0;
  for (const std::string_view a : accepted) {
    if (k > 0) words += k + 1 == accepted.size() ? " or " : ", ";
    words += a;
    ++k;
  }
  const io::ConversionPlace p = place(option);
  fatal("(//,' Error : in ',a,', line ',i0,' (\"',a,'\"), ',a,' takes ',a,"
        "' (in any letter case), not ''',a,''', must stop',//)",
        p.file, p.line, trim(p.text), p.option, words, w);
}

int32_t OptionSection::next_int(int32_t def, std::string_view option) {
  read();
  value(def, option);
  return def;
}

double OptionSection::next_real(double def, std::string_view option) {
  read();
  value(def, option);
  return def;
}

bool OptionSection::next_yes(std::string_view option) {
  read();
  return yes(option);
}

}  // namespace quendar
