/*
 * Turns option lines that hold several values into numbers, keyword codes and atom names. The
 * parsers count columns from 1 and look at the text through col and piece, which accept positions
 * outside it. Numbers in lists go through free_int, which takes the first blank-separated word,
 * while ananum reads the two ends of a range as eight-character fields. atorms fills the name list
 * from one line and then hands the other line to ananum.
 */
#include "input/option_lists.hpp"

#include <array>
#include <string>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/input.hpp"

namespace quendar {

namespace {

// Column c counted from 1. Outside the text it reads as a blank, so looking ahead past the end
// finds a separator.
char col(std::string_view s, int64_t c) {
  return c >= 1 && c <= static_cast<int64_t>(s.size()) ? s[static_cast<size_t>(c - 1)] : ' ';
}

// Both ends are included and clipped to the text: columns 3 to 9 of a five-character text give
// columns 3 to 5. When nothing is left the view is empty, which keeps substr from getting a start
// beyond the end.
std::string_view piece(std::string_view s, int64_t first, int64_t last) {
  if (first < 1) first = 1;
  if (last > static_cast<int64_t>(s.size())) last = static_cast<int64_t>(s.size());
  if (last < first) return {};
  return s.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

// An integer field of 8 characters: only the first 8 characters count, blanks are
// ignored and a blank field gives 0.
int32_t field_i8(std::string_view text) {
  std::string f(text.substr(0, 8));
  f.resize(8, ' ');
  return static_cast<int32_t>(io::read_formatted("(i8)", f).at(0).i);
}

bool name_separator(char c) { return c == ' ' || c == '/' || c == ',' || c == ';'; }

struct Keyword {
  std::string_view word;
  int32_t code;
};

// read_list_atom picks these words by position, so their order is part of its slot rules. Each has
// four characters, the width of the window it is compared with.
constexpr std::array<Keyword, 5> keywords{{
    {"atom", 0}, {"type", 1}, {"Gmas", 2}, {"Cyli", 3}, {"Elem", 4}}};

// The first blank-separated word of a piece of text; a piece of blanks stops the
// run with the conversion error.
std::string_view first_word(std::string_view text) {
  const size_t a = text.find_first_not_of(' ');
  if (a == std::string_view::npos) io::conversion_error("no number where one is expected", text);
  const size_t b = text.find(' ', a);
  return text.substr(a, b == std::string_view::npos ? b : b - a);
}

}  // namespace

// first_word already stops the run on blanks alone, so the test here concerns a word that list_int
// does not convert.
int32_t free_int(std::string_view text) {
  const auto v = io::list_int(first_word(text));
  if (!v) io::conversion_error("no number where one is expected", text);
  return *v;
}

double free_real(std::string_view text) {
  const auto v = io::list_real(first_word(text));
  if (!v) io::conversion_error("no number where one is expected", text);
  return *v;
}

// With ndim 4, the text ": 12 atom 3 Gmas" sets ntable[1] to 12, ntable[2] to 0, ntable[3] to 3
// and ntable[4] to 2.
void read_list_atom(std::string_view titre, int32_t ndim, std::span<int32_t> ntable) {
  quendar_assert(ndim >= 0 && static_cast<size_t>(ndim) + 1 <= ntable.size(),
                 "read_list_atom: table too small", __FILE__, __LINE__);
  int64_t s = 1;
  const size_t colon = titre.substr(0, 1024).find(':');
  // The colon position counts from 0, so adding 2 gives the 1-based column just after it.
  if (colon != std::string_view::npos) s = static_cast<int64_t>(colon) + 2;
  // Pair p may use the keywords allowed in its slot: Cyli only in the first,
  // Elem in the first two.
  const int32_t npairs = ndim / 2;
  for (int32_t p = 1; p <= npairs && p <= 3; ++p) {
    const size_t nkeys = p == 1 ? 5 : (p == 2 ? 4 : 3);
    int64_t found = 0;
    int32_t code = 0;
    for (int64_t c = s; c <= 1021 && found == 0; ++c) {
      for (size_t k = 0; k < nkeys; ++k) {
        // The second slot skips Cyli: its fourth candidate, k = 3, maps to index 4, Elem.
        const Keyword& kw = p == 1 ? keywords[k] : keywords[k < 3 ? k : 4];
        if (piece(titre, c, c + 3) == kw.word) {
          found = c;
          code = kw.code;
          break;
        }
      }
    }
    // A missing pair ends the search: later pairs would only find earlier keywords
    // again.
    if (found == 0) return;
    ntable[static_cast<size_t>(2 * p)] = code;
    // The number must stand before its keyword; only blanks there end the run in free_int.
    ntable[static_cast<size_t>(2 * p - 1)] = free_int(piece(titre, s, found - 1));
    s = found + 4;
  }
}

// Since '-' separates, values carry no sign: "3-7 12 " gives 3, 7 and 12. A number counts once a
// separator follows it within nlength.
void ananum2(int32_t nlength, std::string_view cninput, int32_t& ntab, int32_t nstart,
             int32_t nmax, std::span<int32_t> mtab) {
  ntab = 0;
  const auto sep = [](char c) { return c == ' ' || c == '-'; };
  int64_t c = 1;
  for (;;) {
    while (c <= nlength && sep(col(cninput, c))) ++c;
    if (c > nlength) return;
    int64_t e = c;
    while (e <= nlength && !sep(col(cninput, e))) ++e;
    if (e > nlength) return;
    const int32_t v = free_int(piece(cninput, c, e - 1));
    ++ntab;
    if (ntab > nmax) fatal("(//,' Erreur ananum2 : trop de donnees ',//)");
    // With nstart 0 the first value lands in mtab[1], with nstart 1 in mtab[0].
    const int64_t at = ntab - nstart;
    quendar_assert(at >= 0 && static_cast<size_t>(at) < mtab.size(), "ananum2: table too small",
                   __FILE__, __LINE__);
    mtab[static_cast<size_t>(at)] = v;
    c = e;
  }
}

void ananum(int32_t nlength, std::string_view cninput, int32_t& nresi, int32_t& nresf) {
  int64_t i1 = 1;
  while (i1 <= nlength && col(cninput, i1) == ' ') ++i1;
  // The search starts one column after the first character, so a leading minus sign belongs to the
  // number: "-5 - 10" gives -5 and 10.
  int64_t d = i1 + 1;
  while (d <= nlength && col(cninput, d) != '-') ++d;
  if (i1 > nlength || d > nlength)
    io::conversion_error("residue range without '-'", piece(cninput, 1, nlength));
  int64_t i2 = d + 1;
  while (i2 <= nlength && col(cninput, i2) == ' ') ++i2;
  if (i2 > nlength)
    io::conversion_error("residue range without its last number", piece(cninput, 1, nlength));
  int64_t e = i2 + 1;
  while (e <= nlength && col(cninput, e) != ' ') ++e;
  nresi = field_i8(piece(cninput, i1, d - 1));
  nresf = field_i8(piece(cninput, i2, e - 1));
}

void atorms(SelectionOptions& sel, int32_t nlength, std::string_view cinput,
            std::string_view cninput) {
  sel.rmstype.fill("    ");
  int64_t i = 1;
  while (i <= nlength && col(cinput, i) == ' ') ++i;
  // On "all" the function returns before ananum, so nresi and nresf keep their values.
  if (piece(cinput, i, i + 2) == "all") {
    sel.rmstype(1) = "all ";
    return;
  }
  int32_t k = 0;
  // A single blank after a name is skipped like any separator; a second one ends the list.
  while (i <= nlength && col(cinput, i) != ' ') {
    int64_t len = 4;
    for (int64_t l = 1; l <= 3; ++l) {
      if (name_separator(col(cinput, i + l))) {
        len = l;
        break;
      }
    }
    // A four-character name is stored whole, as the structure reader stores it; a
    // longer one is outside the selection format.
    if (len == 4 && !name_separator(col(cinput, i + 4)))
      fatal("(//,' Erreur atorms : atom name longer than 4 characters ',/,' Names : ',a,//)",
            trim(cinput.substr(0, static_cast<size_t>(nlength))));
    if (++k > static_cast<int32_t>(sel.rmstype.ubound()))
      fatal("(//,' Erreur atorms : more than 200 atom names ',/,' Names : ',a,//)",
            trim(cinput.substr(0, static_cast<size_t>(nlength))));
    std::string name(piece(cinput, i, i + len - 1));
    // Names shorter than four characters start in the second column: "CA" becomes " CA ", while
    // "HG11" is kept as it is.
    if (len < 4) name = " " + name;
    name.resize(4, ' ');
    sel.rmstype(k) = name;
    i += len + 1;
  }
  ananum(nlength, cninput, sel.nresi, sel.nresf);
}

}  // namespace quendar
