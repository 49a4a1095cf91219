// Constraint and restraint options section.
#include "input/constraint_options.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"
#include "io/input.hpp"

namespace quendar {

namespace {

constexpr int32_t aftor_fields = 13;  // fields 0..12 of a restraint entry
// Fields are stored blank-padded to exactly this width, so a longer word is refused rather than
// cut.
constexpr size_t aftor_width = 8;

// A list line carries '-' in column 8.
bool list_line(const std::string& line) { return line.size() >= 8 && line[7] == '-'; }

// The run of consecutive list lines, read without the end-of-file guard; the line
// that ends the run is given back. At most `limit` lines are taken.
std::vector<std::string> read_list(OptionSection& s, size_t limit, std::string_view too_many) {
  std::vector<std::string> lines;
  for (;;) {
    const std::string& line = s.read_unguarded();
    if (!list_line(line)) break;
    // Tested only after the line has proved to be a list line, so exactly `limit` lines are
    // accepted: with a limit of 10, the tenth is kept and an eleventh is fatal.
    if (lines.size() == limit) fatal(too_many, trim(line));
    lines.push_back(line);
  }
  // The line that ended the run belongs to the next item of the section, which would otherwise
  // miss it.
  s.give_back();
  return lines;
}

bool name_separator(char c) { return c == ' ' || c == '/' || c == ',' || c == ';'; }

}  // namespace

// The order of the reads is the input format, so moving one shifts everything after it. Some
// values are held in locals or corrected later: the wall radius and type are stored near the end,
// and the RATTLE angle switch can be overridden once the ensemble is checked.
void foptco(ConstraintOptions& copt, const FileOptions& fopt, int32_t numdon) {
  OptionSection s(numdon, "contraintes", "(/,' Fichier input trop court : options contraintes',/)",
                  "(/,' Erreur lecture fichier input : options contraintes',/)");

  // A. Cavity wall.
  copt.caxe_fix = false;
  copt.cmur = false;
  // Both stay 0 when the wall block is absent, and still reach rmurl and const_mur at the end.
  int32_t wall_radius = 0;
  int32_t wall_type = 0;
  if (s.optional("     Mur repulsif exterieur en phase gazeuse")) {
    copt.cmur = s.yes("Mur repulsif exterieur en phase gazeuse");
    wall_radius = s.next_int(0, "Rayon du mur");
    copt.cmur_mpi = false;
    if (s.optional("     - Type de mur repulsif (elastique = 0)")) {
      s.value(wall_type, "Type de mur repulsif");
      // A type of 2 or more moves the wall switch from cmur to cmur_mpi, so the two are not on
      // together. The copy must come before the reset; a wall answered with no leaves both off.
      if (wall_type > 1) {
        copt.cmur_mpi = copt.cmur;
        copt.cmur = false;
      }
    }
    copt.cmur_not_all = false;
    if (s.optional("     - Pas de prise en compte 1er segname         :")) copt.cmur_not_all = s.yes("Pas de prise en compte 1er segname");
  }

  // B. RATTLE.
  copt.crattle = s.next_yes("RATTLE");
  copt.cratful = s.next_yes("RATTLE angles");
  // The entry is a negative power of ten: 6 gives a tolerance of 1e-6.
  copt.crit_rattle = std::pow(10.0, -static_cast<double>(s.next_int(0, "Critere RATTLE")));

  // C. Harmonic restraint list: the words of each line from column 9 on, one per
  // 8-character field.
  copt.cftor = false;
  if (s.optional("     Contraintes harmoniques r,theta,omega")) {
    const bool on = s.yes("Contraintes harmoniques r,theta,omega");
    copt.cftor_on_atoms = true;
    if (s.optional("       - On atoms (Yes) or on atom segments (No)")) copt.cftor_on_atoms = s.yes("On atoms (Yes) or on atom segments (No)");
    copt.aftor.deallocate();
    copt.mctor_init = 0;
    // The lines are consumed even when the restraints are switched off, so that the reads that
    // follow start at the right line.
    const std::vector<std::string> lines = read_list(s, SIZE_MAX, "");
    // A yes with no list lines leaves cftor false and aftor unallocated.
    if (on && !lines.empty()) {
      copt.aftor.allocate(Range(0, aftor_fields - 1), Range(static_cast<int64_t>(lines.size())));
      copt.aftor.fill(std::string(aftor_width, ' '));
      // One column more than there are fields, so that a 14th word shows up and is refused instead
      // of being dropped. Row 1 holds the start of a word and row 2 its end; a start of 0 means no
      // word.
      Array<int32_t, 2> words(Range(2), Range(aftor_fields + 1));
      for (const std::string& line : lines) {
        const int32_t k = ++copt.mctor_init;
        const std::string_view rest = std::string_view(line).substr(8);
        words.fill(0);
        readpar(static_cast<int32_t>(rest.size()), rest, aftor_fields + 1, words);
        if (words(1, aftor_fields + 1) != 0)
          fatal("(/,' Restrain options : too many options, must stop ',/)");
        for (int32_t f = 0; f < aftor_fields && words(1, f + 1) != 0; ++f) {
          const std::string_view w = columns(rest, words(1, f + 1), words(2, f + 1));
          if (w.size() > aftor_width)
            fatal("(/,' Restrain options : word longer than 8 characters, must stop ',/,' Line : ',a,/)",
                  trim(line));
          std::string field(w);
          field.resize(aftor_width, ' ');
          copt.aftor(f, k) = field;
        }
      }
      copt.cftor = true;
    }
  }

  // D. Positional restraint type and force constants.
  copt.tfix.fill(" No");
  s.read();
  std::string type(s.word().substr(0, 3));
  type.resize(3, ' ');
  // The stored form of "no restraint" is right-aligned, and the tests below compare against that
  // form.
  if (type == "No ") type = " No";
  copt.tfix.fill(type);
  copt.cfix = type != " No";
  copt.csthr = s.next_yes("Seuil");
  // The axis type forces the threshold on, whatever was answered.
  if (type == "axe") copt.csthr = true;
  copt.ckfix.fill(0.0);
  copt.ckfix_init = 0.0;
  copt.ckfix0 = s.next_real(0.0, "Constantes de force");
  {
    // The second force constant stands on the same line as the first, so it is searched for after
    // the last word read.
    const std::string& line = s.line();
    const size_t a = line.find_first_not_of(' ', static_cast<size_t>(s.word_last()));
    if (a == std::string::npos)
      io::conversion_error("second force constant missing", line.substr(0, line_width));
    // With no blank after the word, b is npos and the length b - a is huge; substr then stops at
    // the end of the line.
    const size_t b = line.find(' ', a);
    if (auto v = io::list_real(std::string_view(line).substr(a, b - a))) copt.ckfix_init = *v;
  }

  // E. Attenuation exponent and metal search.
  if (s.optional("     - exposant d attenuation de contriante")) {
    int32_t n = 0;
    s.value(n, "exposant d attenuation de contriante");
    copt.dfixli = n;
    copt.cancla = s.next_yes("Classes morphologiques");
    copt.cmet = s.next_yes("Metal");
    copt.rmetal = s.next_real(0.0, "Rayon metal");
    copt.rnonc = s.next_real(0.0, "Distance non coordonnee");
  }

  // F. One free line, then the checks of the type and of the ensemble.
  s.read();
  if (type != "pos" && type != "dir" && type != " No" && type != "axe")
    fatal("(/,' Options contraintes :  erreur definition type de contrainte',/)");
  copt.mnatoh(0) = 0;
  // At constant pressure the angle switch follows the RATTLE switch and replaces the answer read
  // earlier.
  if (is_constant_pressure(fopt.work1)) copt.cratful = copt.crattle;

  // G. Atom-name lists of the positional restraints: columns 10 to 126 of each line.
  const std::vector<std::string> names =
      read_list(s, max_fix_lists, "(/,' Options contraintes : more than 10 atom lists, must stop',/,' Line : ',a,/)");
  for (size_t i = 0; i < names.size(); ++i) {
    std::string text = names[i].substr(9, 117);
    text.resize(name_len, ' ');
    copt.atomf(static_cast<int64_t>(i) + 1) = text;
  }
  int32_t nlists = static_cast<int32_t>(names.size());
  // Needs atomf filled above; the name counts it leaves in natomh decide whether the lists are
  // used.
  cohar(copt, nlists);
  // An empty first list cancels all the lists, even if later ones hold names.
  if (nlists == 0 || copt.natomh(1) == 0) nlists = 0;
  const int32_t nclass = copt.cfix ? nlists : 0;
  for (int32_t c = 1; c <= 4; ++c) copt.mnatoh(c) = nclass;
  copt.rmurl = wall_radius;
  copt.const_mur = wall_type;

  // H. Coordination-sphere restraint: seven words, the first one a label.
  if (s.optional("     Contraintes sphere de coordination")) {
    copt.constrain_coordination = s.yes("Contraintes sphere de coordination");
    const std::string& line = s.read();
    Array<int32_t, 2> w(Range(2), Range(7));
    w.fill(0);
    readpar(line_buffer, line, 7, w);
    // The end column of the seventh word is still 0 when the line has fewer than seven words.
    if (w(2, 7) == 0)
      fatal("(/,' Options contraintes : coordination line needs seven words, must stop',/,' Line : ',a,/)",
            trim(line));
    const auto word = [&](int32_t k) { return columns(line, w(1, k), w(2, k)); };
    // Each setting keeps its previous value when its conversion yields none.
    if (auto v = io::list_int(word(2))) copt.n_atom_coordination = *v;
    if (auto v = io::list_int(word(3))) copt.ntype_coordination = *v;
    if (auto v = io::list_real(word(4))) copt.r0_coordination = *v;
    if (auto v = io::list_real(word(5))) copt.sigma_coordination = *v;
    if (auto v = io::list_real(word(6))) copt.dn_coordination = *v;
    if (auto v = io::list_real(word(7))) copt.k_coordination = *v;
    // The type indexes the force-field type tables (types 1 to 200).
    if (copt.constrain_coordination && (copt.ntype_coordination < 1 || copt.ntype_coordination > 200))
      fatal("(/,' Options contraintes : coordination atom type outside 1-200, must stop',/,' Line : ',a,/)",
            trim(line));
    // The repulsion term uses the reciprocal width; a zero width stays 0 and is
    // left to the option checks.
    if (copt.sigma_coordination != 0.0) copt.sigma_coordination = 1.0 / copt.sigma_coordination;
  }
}

// Names are stored in four columns: shorter ones start in the second, four-letter ones in the
// first. For example "CA/N/HG11" gives " CA ", " N  " and "HG11", with natomh at 3.
void cohar(ConstraintOptions& copt, int32_t nvaleur) {
  copt.natomh.fill(0);
  copt.catomh.fill("    ");
  for (int32_t i = 1; i <= nvaleur; ++i) {
    const std::string& line = copt.atomf(i);
    // Reading past the end gives a blank, so the end of the line closes the last name like a
    // separator.
    const auto at = [&](size_t c) { return c < line.size() ? line[c] : ' '; };
    size_t p = line.find_first_not_of(' ');
    if (p == std::string::npos) continue;
    for (;;) {
      size_t len = 4;
      for (size_t l = 1; l <= 3; ++l) {
        if (name_separator(at(p + l))) {
          len = l;
          break;
        }
      }
      // No separator was found within the first three following characters, so the fifth must be
      // one.
      if (len == 4 && !name_separator(at(p + 4)))
        fatal("(/,' Options contraintes : atom name longer than 4 characters, must stop',/,' Line : ',a,/)",
              trim(line));
      // Checked before the count grows, so catomh is not written beyond its last name.
      if (copt.natomh(i) == max_fix_names)
        fatal("(/,' Options contraintes : more than 50 atom names in a list, must stop',/,' Line : ',a,/)",
              trim(line));
      std::string name = line.substr(p, len);
      if (len < 4) name = " " + name;
      name.resize(4, ' ');
      copt.catomh(++copt.natomh(i), i) = name;
      // Skips the name and one separator. A blank at the new position ends the list, so text after
      // two blanks in a row is not read.
      p += len + 1;
      if (at(p) == ' ') break;
    }
  }
}

void foptaf(ConstraintOptions& copt) {
  copt.mctorf = copt.mctorr = copt.mctora = 0;
  if (copt.mctor < 1) return;
  quendar_assert(copt.aftor.allocated() && copt.aftor.ubound(2) >= copt.mctor,
                 "foptaf: restraint list shorter than mctor", __FILE__, __LINE__);
  const std::string blank(aftor_width, ' ');
  // Layout: the kind word (first letter F, R or A) found in field 1, 2 or 3 moves
  // to field 4 together with the numbers after it.
  for (int32_t k = 1; k <= copt.mctor; ++k) {
    for (int32_t j = 1; j <= 3; ++j) {
      const char c = copt.aftor(j, k).empty() ? ' ' : copt.aftor(j, k)[0];
      if (c != 'F' && c != 'R' && c != 'A') continue;
      // Fields 4 to 12 are nine. The copy is needed because source and target overlap: with the
      // kind word in field 3, field 4 would be overwritten before it was moved.
      std::string moved[9];
      for (int32_t f = 0; f < 9; ++f) moved[f] = j + f <= 12 ? copt.aftor(j + f, k) : blank;
      // Fields before the kind word stay in place. With "R" in field 2, field 1 is kept, 2 and 3
      // become blank and "R" lands in field 4.
      for (int32_t f = j; f <= 3; ++f) copt.aftor(f, k) = blank;
      for (int32_t f = 0; f < 9; ++f) copt.aftor(4 + f, k) = moved[f];
      break;
    }
  }
  // Order F, R, A, others, stable within each class; whole entries move.
  std::vector<std::vector<std::string>> entries[4];
  for (int32_t k = 1; k <= copt.mctor; ++k) {
    std::vector<std::string> e(aftor_fields);
    for (int32_t f = 0; f < aftor_fields; ++f) e[f] = copt.aftor(f, k);
    // An entry with no kind word in fields 1 to 3 was not shifted and is classed by what field 4
    // already holds.
    const char c = e[4].empty() ? ' ' : e[4][0];
    entries[c == 'F' ? 0 : c == 'R' ? 1 : c == 'A' ? 2 : 3].push_back(std::move(e));
  }
  int32_t k = 0;
  for (const auto& cls : entries)
    for (const auto& e : cls) {
      ++k;
      for (int32_t f = 0; f < aftor_fields; ++f) copt.aftor(f, k) = e[f];
    }
  // These are cumulative end positions, not counts per kind. Two F, three R, one A and one other
  // entry give 2, 5 and 6: R entries run from 3 to 5, and entry 7 lies past mctora.
  copt.mctorf = static_cast<int32_t>(entries[0].size());
  copt.mctorr = copt.mctorf + static_cast<int32_t>(entries[1].size());
  copt.mctora = copt.mctorr + static_cast<int32_t>(entries[2].size());
}

}  // namespace quendar
