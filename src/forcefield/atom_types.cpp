/*
 * Reads the atom-type list of GENERAL.FFM and stores the number of each type line that carries a
 * known keyword in the matching member of SpecialTypes, through a table of member pointers. A
 * single pass takes the leading comments and then up to 200 type lines. With cextract the same
 * pass writes GENERAL_red.FFM, echoing the comments and the lines whose type occurs in st.ntype,
 * so the set of types present has to be built before reading starts.
 */
#include "forcefield/atom_types.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "forcefield/ffm_file.hpp"

namespace quendar {

namespace {

using Binding = int32_t SpecialTypes::*;

// The keywords of the type lines and the variable each binds (exact, case-sensitive).
const std::array<std::pair<std::string_view, Binding>, 52> keywords = {{
    {"Calc", &SpecialTypes::ntype_calc},     {"Cback", &SpecialTypes::ntype_cback},
    {"Ccoo", &SpecialTypes::ntype_ccoo},     {"Cgua", &SpecialTypes::ntype_cgua},
    {"Chol", &SpecialTypes::ntype_chol},     {"Cimid", &SpecialTypes::ntype_cimid},
    {"Cisox", &SpecialTypes::ntype_cisox},   {"Cnyl", &SpecialTypes::ntype_cnyl},
    {"Cphen", &SpecialTypes::ntype_cphen},   {"Csulf", &SpecialTypes::ntype_csulf},
    {"Ctate", &SpecialTypes::ntype_ctate},   {"Halc", &SpecialTypes::ntype_halc},
    {"Hamid", &SpecialTypes::ntype_hamid},   {"Hamid2", &SpecialTypes::ntype_hamid2},
    {"Hgua", &SpecialTypes::ntype_hgua},     {"Hhol", &SpecialTypes::ntype_hhol},
    {"Hhydr", &SpecialTypes::ntype_hhydr},   {"Hnh4", &SpecialTypes::ntype_hnh4},
    {"Hthiol", &SpecialTypes::ntype_hthiol}, {"Hwat", &SpecialTypes::ntype_hwat},
    {"Namid", &SpecialTypes::ntype_namid},   {"Ncyan", &SpecialTypes::ntype_ncyan},
    {"Ngua", &SpecialTypes::ntype_ngua},     {"Nhydr", &SpecialTypes::ntype_nhydr},
    {"Nn2", &SpecialTypes::ntype_nn2},       {"Nnh4", &SpecialTypes::ntype_nnh4},
    {"Nno3", &SpecialTypes::ntype_nno3},     {"Npyr", &SpecialTypes::ntype_npyr},
    {"Nurea", &SpecialTypes::ntype_nurea},   {"Ocoo", &SpecialTypes::ntype_ocoo},
    {"Oether", &SpecialTypes::ntype_oether}, {"Ohol", &SpecialTypes::ntype_ohol},
    {"Ono3", &SpecialTypes::ntype_ono3},     {"Onyl", &SpecialTypes::ntype_onyl},
    {"Oo2", &SpecialTypes::ntype_oo2},       {"Ooate", &SpecialTypes::ntype_ooate},
    {"Oper", &SpecialTypes::ntype_oper},     {"Opo2", &SpecialTypes::ntype_opo2},
    {"Oprol", &SpecialTypes::ntype_oprol},   {"Oso3", &SpecialTypes::ntype_oso3},
    {"Oso4", &SpecialTypes::ntype_oso4},     {"Otco3", &SpecialTypes::ntype_otco3},
    {"Otip4p", &SpecialTypes::ntype_otip4p}, {"Owat", &SpecialTypes::ntype_owat},
    {"Ppo2", &SpecialTypes::ntype_ppo2},     {"Scsc", &SpecialTypes::ntype_scsc},
    {"Scsh", &SpecialTypes::ntype_scsh},     {"Sh2s", &SpecialTypes::ntype_sh2s},
    {"Sso3", &SpecialTypes::ntype_sso3},     {"Sso4", &SpecialTypes::ntype_sso4},
    {"State", &SpecialTypes::ntype_state},   {"Ttco3", &SpecialTypes::ntype_ttco3},
}};

}  // namespace

void readty(const FileOptions& fopt, const StructureState& st, SpecialTypes& sp, bool cextract) {
  ff::FfmFile f(fopt.nomff, "GENERAL.FFM");
  int red = 0;
  Table<bool, 0, 200> utype{};
  if (cextract) {
    nficout(1, red);
    open_output(red, "GENERAL_red.FFM");
    // Marks the type numbers present among centres 1 to natc; numbers outside 0..200 have no place
    // in the table and are passed over.
    for (int32_t i = 1; i <= st.natc; ++i) {
      const int32_t t = st.ntype(i);
      if (t >= 0 && t <= 200) utype(t) = true;
    }
  }

  std::string line;
  do {
    if (f.read(line) != io::ReadResult::ok) f.error("end of file in the leading comments");
    if (cextract && ff::comment(line)) io::put(red, "(a120)", line);
  } while (ff::comment(line));
  // The loop above ends after reading the first line that is no comment; stepping back lets the
  // type loop read that line as its first entry.
  f.back();

  for (int n = 0; n < 200; ++n) {
    const io::ReadResult r = f.read(line);
    if (r == io::ReadResult::eof) fatal("(//,' Erreur de lecture GENERAL.FFM dans readty ',//)");
    // A read error ends the list just as the closing # line does, whereas end of file is fatal.
    if (r == io::ReadResult::error) break;
    // Two leading blanks mean there is no marker word: the type number is word 1 and the keyword
    // word 5. With a marker they are words 2 and 6.
    const bool no_marker = line[0] == ' ' && line[1] == ' ';
    const int ntw = no_marker ? 1 : 2;  // word of the type number
    const int nkw = ntw + 4;            // word of the keyword
    const std::vector<std::string> w = ff::words(line, nkw);
    if (!w.empty() && w[0] == "#") break;
    if (static_cast<int>(w.size()) < ntw) f.error("no type number on a type line");
    const int32_t t = ff::word_type(f, w[static_cast<size_t>(ntw - 1)]);
    if (cextract && utype(t)) io::put(red, "(a120)", line);
    // A line without a keyword binds nothing but still belongs in the extract, so this test
    // follows the copy.
    if (static_cast<int>(w.size()) < nkw) continue;
    // If a keyword stands on several lines, the last one gives the number.
    for (const auto& [kw, var] : keywords)
      if (w[static_cast<size_t>(nkw - 1)] == kw) sp.*var = t;
  }
  f.close();
  if (cextract) {
    io::put(red, "(a1)", "#");
    io::close(red);
  }
}

}  // namespace quendar
