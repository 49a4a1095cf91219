// The alchemical site list <structure>.alc: a title line, then atom lines
// ("   N -> T M NAME P5 P6 P7 P8") and residue lines ("resR -> C").
#include "input/alc_list.hpp"

#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "input/option_lists.hpp"
#include "input/option_words.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "structure/atom_ranges.hpp"
#include "structure/messages.hpp"

namespace quendar {

namespace {

// Opens a new site column; the 101st site stops before anything is stored.
int32_t new_site(AlchemyOptions& aopt) {
  if (aopt.nalch >= maxalch) fatal("(//,' foptal : depassement MAXALCH, must stop ',//)");
  return ++aopt.nalch;
}

// The next blank-separated word starting at or after column `from` (0-based);
// `from` moves past it. Empty when only blanks remain.
std::string_view next_word(std::string_view t, size_t& from) {
  const size_t b = t.find_first_not_of(' ', from);
  if (b == std::string_view::npos) {
    from = t.size();
    return {};
  }
  size_t e = t.find(' ', b);
  if (e == std::string_view::npos) e = t.size();
  from = e;
  return t.substr(b, e - b);
}

int32_t required_int(std::string_view w, std::string_view titre) {
  if (w.empty()) io::conversion_error("alchemical site", titre.substr(0, 120));
  return free_int(w);
}

// Reads one pass of the file: line 1 is the title; `take` receives each later line.
template <class F>
void pass(int32_t unit, const std::string& name, F take) {
  fopen(1024, name, unit);
  std::string line;
  auto next = [&] {
    const io::ReadResult r = io::read_line(unit, line, 120);
    if (r == io::ReadResult::error) fatal("(//,' Erreur lecture alc_list ',//)");
    return r == io::ReadResult::ok;
  };
  if (next())
    while (next()) take(pad(line, 1024), io::line_of(unit));
  io::close(unit);
}

}  // namespace

void alc_ato(AlchemyOptions& aopt, const std::string& titre, const std::string& file, int64_t line) {
  const std::string_view t(titre);
  // An end-2 mass, charge, polarizing charge and polarizability in the ranges of an
  // atom of a structure file; the end-2 mass divides the forces, so it is above 0.
  auto check = [&](int i, double v) {
    static constexpr AtomValue kinds[] = {AtomValue::mass, AtomValue::charge, AtomValue::charge,
                                          AtomValue::polarizability};
    const std::string fault = atom_value_fault(kinds[i - 5], v, false);
    if (fault.empty()) return;
    if (file.empty()) fatal("(//,' Error in alc_list : end-2 ',a,', must stop',//)", fault);
    file_error("alc_list", file, line, "end-2 " + fault);
  };
  for (size_t j = 0; j + 1 < t.size() && j < 1023; ++j) {
    if (t[j] != '-' || t[j + 1] != '>') continue;
    const int32_t k = new_site(aopt);
    aopt.malch(1, k) = free_int(t.substr(0, j));
    size_t c = j + 2;
    aopt.malch(3, k) = required_int(next_word(t, c), t);
    const std::string_view m = next_word(t, c);
    if (m.empty()) return;
    aopt.malch(5, k) = free_int(m);
    const std::string_view name = next_word(t, c);
    if (name.empty()) io::conversion_error("alchemical site type name", t.substr(0, 120));
    aopt.chalch(2, k) = pad(name, 4);
    for (int i = 5; i <= 8; ++i) {
      const std::string_view w = next_word(t, c);
      if (w.empty()) return;
      aopt.cpalch(i, k) = free_real(w);
      check(i, aopt.cpalch(i, k));
    }
  }
}

void alc_res(AlchemyOptions& aopt, const std::string& titre) {
  const std::string_view t(titre);
  for (size_t j = 0; j + 1 < t.size() && j < 1023; ++j) {
    if (t[j] != '-' || t[j + 1] != '>') continue;
    const int32_t k = new_site(aopt);
    aopt.malch(1, k) = -free_int(t.substr(3, j > 3 ? j - 3 : 0));
    aopt.malch(2, k) = free_int(t.substr(j + 2));
  }
}

void alc_list(AlchemyOptions& aopt, const RunState& run) {
  // The table holds one structure's sites: the structure reader turns them into
  // internal numbers, which a later structure must not map a second time.
  aopt.nalch = 0;
  aopt.malch.fill(0);
  aopt.chalch.fill("    ");
  aopt.cpalch.fill(0.0);

  std::string name(1024, ' ');
  namefic(1024, run.nom3, ".alc", name);
  int32_t unit = 0;
  nficout(1, unit);
  const std::string file = trim(name);
  pass(unit, name, [&](const std::string& l, int64_t at) {
    if (l.compare(0, 3, "   ") == 0) alc_ato(aopt, l, file, at);
  });
  pass(unit, name, [&](const std::string& l, int64_t) {
    if (l.compare(0, 3, "res") == 0) alc_res(aopt, l);
  });
}

}  // namespace quendar
