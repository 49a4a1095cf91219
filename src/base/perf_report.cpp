/*
 * Turns the lap times gathered in the timer table into a fixed block of labelled cells, and prints
 * small tables of integers or reals per process. The report copies the laps into an array indexed
 * by timer number, then walks the cell list to pair each label with its value and writes the block
 * in one piece. It only reads the timers, so laps must be complete before it is called. The tables
 * are printed where the master flag is set, and their calls end in the barrier.
 */
#include "base/perf_report.hpp"

#include <array>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "io/format.hpp"

namespace quendar {

namespace {

// Cells of the report: label and value index (timer number, or 79 and 80 for the
// per-thread sums).
struct Cell {
  const char* label;
  // Index into the 81 values of perf_report, so it must stay between 0 and 80.
  int v;
};

// The order here is the printed order, four cells to a line: 58 cells fill 14 lines and half of
// the fifteenth. The format holds 15 lines, room for 60.
constexpr std::array<Cell, 58> cells{{
    {"step ", 20}, {"prop ", 18}, {"eneri", 7},  {"rord ", 24}, {"fast ", 6},  {"short", 49},
    {"es   ", 15}, {"pol1 ", 25}, {"pol2 ", 16}, {"ensol", 30}, {"elsol", 27}, {"vdwc ", 26},
    {"part ", 29}, {"fulc ", 28}, {"erepd", 1},  {"tc   ", 2},  {"lh1  ", 3},  {"lh2  ", 4},
    {"slh  ", 5},  {"vt   ", 31}, {"opt12", 23}, {"opt1 ", 32}, {"opt2 ", 33}, {"dom  ", 19},
    {"findg", 52}, {"mui2b", 37}, {"mui1a", 34}, {"mui1b", 35}, {"mui2a", 36}, {"opt1b", 40},
    {"opt1c", 41}, {"opt1d", 42}, {"mind1", 50}, {"opt1a", 39}, {"opt2a", 43}, {"opt2b", 44},
    {"opt2c", 45}, {"opt2d", 46}, {"vdeb ", 47}, {"ereac", 48}, {"mind2", 51}, {"fmm-es", 13},
    {"fmm-mu", 22}, {"fmm-di", 21}, {"fwlk ", 14}, {"fmwlk", 38}, {"cr   ", 53}, {"ezero", 54},
    {"surf ", 55}, {"reduc", 56}, {"fmmeX", 57}, {"fmmev", 58}, {"cache", 79}, {"fmmR ", 80},
    {"edisp", 17}, {"rordR", 59}, {"tord ", 60}, {"msurf", 61},
}};

// A text as a quoted literal of a format.
std::string quoted(std::string_view s) {
  std::string q = "'";
  // An apostrophe inside a quoted literal is written twice, so it's becomes 'it''s'.
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

}  // namespace

void perf_report(int32_t numloc, std::string_view chali) {
  // Zeroed first, so a table that was not allocated prints as zeros.
  std::array<double, 81> v{};
  const auto& tm = timers_mod;
  if (tm.timer.allocated())
    for (int i = 1; i <= 78; ++i) v[i] = tm.timer(i, 0).lap;
  // More than one thread is required here because the sums are divided by the thread count less
  // one.
  if (parallel.nthreads > 1 && tm.cache_timers.allocated()) {
    for (int64_t c = tm.cache_timers.lbound(2); c <= tm.cache_timers.ubound(2); ++c) {
      v[79] += tm.cache_timers(2, c).lap;
      v[80] += tm.cache_timers(3, c).lap;
    }
    v[79] /= parallel.nthreads - 1;
    v[80] /= parallel.nthreads - 1;
  }
  io::Items it;
  for (const Cell& c : cells) {
    it.add(std::string(c.label));
    it.add(v[c.v]);
    // The format takes two numbers after each label; both are the same lap.
    it.add(v[c.v]);
  }
  io::put(numloc, "(a1,2x,23x,a)", chali, "-- begin performance output --");
  const std::string f =
      "(15(" + quoted(chali) + ",2x,4(1x,a5,':',1x,f11.6,1x,f11.6,2x),/))";
  // The last line of cells is left open: the end line's leading "/" closes it.
  std::string block = io::format(f, it.v);
  if (!block.empty() && block.back() == '\n') block.pop_back();
  io::write_unit(numloc, block);
  io::put(numloc, "(/,a1,2x,23x,a)", chali, "--  end performance output  --");
}

// The headings come by value because they are realigned and then overwritten to draw the rule. n
// must not be negative, as it is converted to an unsigned count.
void istats(int32_t n, std::vector<std::string> col_text, const std::vector<int32_t>& d_lcl,
            std::string_view title) {
  if (parallel.pmaster(parallel.nrampi)) {
    const auto cols = static_cast<size_t>(n);
    if (!trim(title).empty()) io::put(message_unit(), "(/,a,/)", title);
    col_text.resize(cols);
    for (auto& h : col_text) {
      const std::string t = trim(h);
      const size_t lead = h.find_first_not_of(' ');
      const std::string core = lead == std::string::npos ? std::string() : t.substr(lead);
      // Trailing blanks move to the front at unchanged length, so "ab  " becomes "  ab"; a blank
      // heading stays blank.
      h = std::string(h.size() - core.size(), ' ') + core;
    }
    io::put(message_unit(), "('     ',3x,'  ',256(a13,x))", col_text);
    // Only the first character is printed by a1; with the 13 dashes it spans the 14 positions of
    // a13 and its space.
    for (auto& h : col_text) h = "-" + std::string(h.empty() ? 0 : h.size() - 1, ' ');
    io::put(message_unit(), "('     ',3x,'  ',256(a1,13('-')))", col_text);
    // The smaller count keeps the copy inside d_lcl when it holds fewer than n values.
    std::vector<int32_t> row(d_lcl.begin(), d_lcl.begin() + std::min(cols, d_lcl.size()));
    // At least one row is printed even while nlproc is still 0.
    for (int32_t r = 0; r < std::max(parallel.nlproc, 1); ++r)
      io::put(message_unit(), "('Rank ',i3,'] ',256(i13,x))", r, row);
    io::put(message_unit(), "(a)", "");
  }
  // Outside the condition, so a rank that prints nothing reaches the barrier too.
  par_barrier();
}

void fstats(int32_t n, const std::vector<double>& d_lcl, std::string_view title) {
  if (parallel.pmaster(parallel.nrampi)) {
    if (!trim(title).empty()) io::put(message_unit(), "(/,a,/)", title);
    std::vector<double> row(d_lcl.begin(),
                            d_lcl.begin() + std::min(static_cast<size_t>(n), d_lcl.size()));
    for (int32_t r = 0; r < std::max(parallel.nlproc, 1); ++r)
      io::put(message_unit(), "('Rank ',i3,'] ',256(f10.4,x))", r, row);
    io::put(message_unit(), "(a)", "");
  }
  par_barrier();
}

}  // namespace quendar
