#include "input/parameter_file.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "input/environment.hpp"
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"
#include "io/input.hpp"

namespace quendar {

namespace {

enum class Action {
  force_field_dir,
  work_dir,
  structures,
  sub_elements,
  section,
};

struct Header {
  std::string_view text;
  Action action;
  void (*reader)(Options&, int32_t);
};

// Each section reader gets the option themes it fills and reads; a reader of one
// theme takes it from the record, the others are handed theirs by name.
void energy_section(Options& o, int32_t u) {
  EnergyOptions& eopt = o;
  FileOptions& fopt = o;
  fopte(eopt, fopt, u);
}
void dipoles_section(Options& o, int32_t u) { foptmu(o, u); }
void constraints_section(Options& o, int32_t u) {
  ConstraintOptions& copt = o;
  const FileOptions& fopt = o;
  foptco(copt, fopt, u);
}
void optimisation_section(Options& o, int32_t u) { foptop(o, u); }
void macroscopic_section(Options& o, int32_t u) { foptgm(o, u); }
void dynamics_section(Options& o, int32_t u) { foptdm(o, u); }
void relaxation_section(Options& o, int32_t u) { foptre(o, u); }
void analysis_section(Options& o, int32_t u) {
  TrajectoryOptions& topt = o;
  SelectionOptions& sel = o;
  SolventAnalysisOptions& sopt = o;
  const FileOptions& fopt = o;
  const ConstraintOptions& copt = o;
  foptan(topt, sel, sopt, fopt, copt, u);
}
void alchemy_section(Options& o, int32_t u) {
  AlchemyOptions& aopt = o;
  ConstraintOptions& copt = o;
  foptal(aopt, copt, u);
}
void replica_section(Options& o, int32_t u) { foprep(o, u); }
void accelerated_section(Options& o, int32_t u) { fopamd(o, u); }

// Header texts in the order they are tested; blanks count.
constexpr std::array<Header, 17> headers{{
    {"|   repertoire champ de force   |", Action::force_field_dir, nullptr},
    {"|   Repertoire de travail   |", Action::work_dir, nullptr},
    {"|   Fichiers a analyser  |", Action::structures, nullptr},
    {"| sub-element list, block of four spaces, separated by a column |", Action::sub_elements,
     nullptr},
    {"|   Liste des sous-elements a considerer   |", Action::sub_elements, nullptr},
    {"|   Options energie   |", Action::section, energy_section},
    {"|   Options moments induits   |", Action::section, dipoles_section},
    {"|   Options contraintes   |", Action::section, constraints_section},
    {"|   Options optimisation   |", Action::section, optimisation_section},
    {"|   Grandeurs macroscopiques  |", Action::section, macroscopic_section},
    {"|   Options dynamiques   |", Action::section, dynamics_section},
    {"|   Options relaxation  |", Action::section, relaxation_section},
    {"|  Options analyse de trajectoire  |", Action::section, analysis_section},
    {"|     Options Alchemy    |", Action::section, alchemy_section},
    {"|     Options Replica Exchange     |", Action::section, replica_section},
    {"|   Options accelerated dynamique   |", Action::section, accelerated_section},
    {"|  Options convert binary  |", Action::section, analysis_section},
}};

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// A line of the parameter file that cannot be read is an error, never the end of
// the file (a directory given as the parameter file reads that way).
[[noreturn]] void read_failed(const std::string& ficdon) {
  fatal("(//,' Error : parameter file ',a,' cannot be read, must stop',//)", trim(ficdon));
}

// Pass 1: the first line that starts with "Type de calcul" gives the three codes
// in columns 18-20, 22-24 and 26-28; a dynamics code in the second slot moves to
// the front.
void read_work_type(FileOptions& fopt, int32_t unit, const std::string& ficdon) {
  std::string line;
  for (;;) {
    const io::ReadResult r = read_option_line(unit, line);
    if (r == io::ReadResult::error) read_failed(ficdon);
    if (r != io::ReadResult::ok) return;
    if (line.compare(0, 14, "Type de calcul") == 0) break;
  }
  fopt.cwork = std::string(columns(line, 18, 20));
  fopt.cwork1 = std::string(columns(line, 22, 24));
  fopt.cwork2 = std::string(columns(line, 26, 28));
  // A code that names nothing (a typing error, a code one column off) would leave
  // the run doing only the start energy without a word.
  for (const std::string* code : {&fopt.cwork, &fopt.cwork1, &fopt.cwork2})
    if (work_type(*code) == WorkType::other && *code != "ene")
      // The codes this build runs, then those it accepts but cannot run yet (each
      // says so, or stops, when asked for).
      fatal("(//,' Error : unknown work code ',a3,' on the line ',a,', must stop',/,"
            "' The codes are : ene nco opt vib rel tra dyE dyT QUD ent pdb mol bin sgp out NVT NHP NSP yos lan vol Vol',/,"
            "' Not in this build yet : flo',//)",
            *code, trim(line));
  set_work_types(fopt);
  if (is_dynamics(fopt.work1)) {
    std::string first = fopt.cwork;
    fopt.cwork = fopt.cwork1;
    fopt.cwork1 = fopt.cwork2;
    fopt.cwork2 = first;
    set_work_types(fopt);
  }
}

// A directory line: its first word, blank-padded; QUENDAR_FF or QUENDAR_WORK then
// takes precedence. Leading blanks are skipped so that a line indented by mistake
// does not become a path from the file-system root.
void read_directory(int32_t unit, std::string& dir, const char* env) {
  std::string line;
  const io::ReadResult r = read_option_line(unit, line);
  if (r == io::ReadResult::eof)
    io::conversion_error("end of file where a directory line is expected", "");
  if (r == io::ReadResult::error)
    fatal("(//,' Error : file ',a80,' not found, must stop ',//)", dir.substr(0, 80));
  const size_t a = line.find_first_not_of(' ');
  if (a == std::string::npos) {
    dir.assign(name_len, ' ');
  } else {
    dir.assign(line, a, line.find(' ', a) - a);
    dir.resize(name_len, ' ');
  }
  subst_env(env, dir);
  // A blank line is refused only when the environment does not name the directory.
  if (blank(dir))
    fatal("(//,' Error : directory line without a directory name (and ',a,' not set), must stop ',//)", env);
}

}  // namespace

WorkType work_type(std::string_view code) {
  struct Code {
    std::string_view text;
    WorkType type;
  };
  static constexpr std::array<Code, 23> codes{{
      {"   ", WorkType::none}, {"ent", WorkType::ent}, {"nco", WorkType::nco},
      {"opt", WorkType::opt},  {"vib", WorkType::vib}, {"rel", WorkType::rel},
      {"dyE", WorkType::dyE},  {"dyT", WorkType::dyT}, {"QUD", WorkType::QUD},
      {"tra", WorkType::tra},  {"pdb", WorkType::pdb}, {"mol", WorkType::mol},
      {"bin", WorkType::bin},  {"sgp", WorkType::sgp}, {"out", WorkType::out},
      {"flo", WorkType::flo},  {"NVT", WorkType::NVT}, {"NHP", WorkType::NHP},
      {"NSP", WorkType::NSP},  {"yos", WorkType::yos}, {"lan", WorkType::lan},
      // The box follows the pressure during the dynamics.
      {"vol", WorkType::vol},  {"Vol", WorkType::Vol},
  }};
  for (const Code& c : codes)
    if (c.text == code) return c.type;
  return WorkType::other;
}

void set_work_types(FileOptions& fopt) {
  fopt.work = work_type(fopt.cwork);
  fopt.work1 = work_type(fopt.cwork1);
  fopt.work2 = work_type(fopt.cwork2);
}

void foptfi(FileOptions& fopt, int32_t numdon) {
  std::string line;
  for (int32_t i = 1; i <= max_files; ++i) {
    const io::ReadResult r = read_option_line(numdon, line);
    if (r == io::ReadResult::eof)
      fatal("(/,' Input file too short : structure list, must stop ',/)");
    if (r == io::ReadResult::error)
      fatal("(/,' Error reading input file : structure list, must stop',/)");
    if (blank(columns(line, 1, 3))) break;
    ++fopt.nfile;
    fopt.cnom(fopt.nfile) = line;
    fopt.num_cnom(fopt.nfile) = fopt.nfile;
  }
  // The list holds at most max_files names: one more is refused, not dropped.
  if (fopt.nfile == max_files && read_option_line(numdon, line) == io::ReadResult::ok &&
      !blank(columns(line, 1, 3)))
    fatal("(/,' Error input file : more than ',i0,' structures in the list, must stop',/)", max_files);
  if (fopt.nfile == 0) fatal("(/,' Error input file : no structure file, must stop ',/)");
  for (int32_t i = 1; i < fopt.nfile; ++i)
    for (int32_t j = i + 1; j <= fopt.nfile; ++j)
      if (fopt.cnom(i) == fopt.cnom(j))
        fatal("(//,' Error : input structures identical, must stop',//)");
  // Each structure's listing is <name>.out in the work directory, whatever its
  // sub-directory: x and sub/x would write one listing over the other.
  std::vector<std::string> listing(static_cast<size_t>(fopt.nfile) + 1);
  std::string dir;
  for (int32_t i = 1; i <= fopt.nfile; ++i) splitpath(1024, fopt.cnom(i), dir, listing[static_cast<size_t>(i)]);
  for (int32_t i = 1; i < fopt.nfile; ++i)
    for (int32_t j = i + 1; j <= fopt.nfile; ++j)
      if (listing[static_cast<size_t>(i)] == listing[static_cast<size_t>(j)])
        fatal("(//,' Error : structures ',a,' and ',a,' would write the same listing ',a,'.out, must stop',//)",
              trim(fopt.cnom(i)), trim(fopt.cnom(j)), trim(listing[static_cast<size_t>(i)]));
}

void foptel(FileOptions& fopt, int32_t numdon) {
  std::string line;
  for (int32_t g = 1; g <= max_groups; ++g) {
    const io::ReadResult r = read_option_line(numdon, line);
    if (r == io::ReadResult::eof)
      fatal("(/,' Fichier d input trop court : arret dans liste de sous-elements',/)");
    if (r == io::ReadResult::error)
      fatal("(/,' Erreur lecture fichier input : liste des sous-elements',/)");
    if (blank(columns(line, 1, 4))) break;
    const int32_t ng = ++fopt.ngroup;
    int32_t k = 1;
    // Name k stands in columns 5k-4..5k-1; column 5k separates it from the next.
    for (; k <= line_width / 5; ++k) {
      const std::string_view name = columns(line, 5 * k - 4, 5 * k - 1);
      if (blank(name)) break;
      if (k > max_groups)
        fatal("(/,' Error input file : more than 20 names in a sub-element, must stop',/,' Line : ',a,/)",
              trim(line));
      fopt.elemen(k, ng) = std::string(name);
    }
    fopt.nelem(ng) = k - 1;
  }
  // The last line read goes back to the walk: a header right after the list
  // stays recognisable.
  io::backspace(numdon);
}

void inits(Options& opt, bool cflag, const std::string& ficdon) {
  int32_t unit = 0;
  nficout(1, unit);
  quendar::fopen(name_len, ficdon, unit);
  // The file is closed on every way out, an error stop included.
  struct Closer {
    int32_t unit;
    ~Closer() { io::close(unit); }
  } closer{unit};

  read_work_type(opt, unit, ficdon);

  io::rewind(unit);
  std::string line, skipped;
  auto next = [&](std::string& into) {
    const io::ReadResult r = read_option_line(unit, into);
    if (r == io::ReadResult::error) read_failed(ficdon);
    return r == io::ReadResult::ok;
  };
  for (;;) {
    if (!next(line)) break;
    const size_t first = line.find('|');
    const size_t last = line.rfind('|');
    if (first == std::string::npos || first == last) continue;
    // The two lines after a header (a frame and a blank line) are not read.
    if (!next(skipped) || !next(skipped)) break;
    const std::string text = line.substr(first, last - first + 1);
    bool known = false;
    for (const Header& h : headers) {
      if (text != h.text) continue;
      known = true;
      switch (h.action) {
        case Action::force_field_dir:
          read_directory(unit, opt.nomff, "QUENDAR_FF");
          break;
        case Action::work_dir:
          read_directory(unit, opt.nomrep, "QUENDAR_WORK");
          break;
        case Action::structures:
          if (cflag) {
            opt.nfile = 0;
            opt.num_cnom.fill(0);
            foptfi(opt, unit);
          }
          break;
        case Action::sub_elements:
          opt.ngroup = 0;
          foptel(opt, unit);
          break;
        case Action::section:
          h.reader(opt, unit);
          break;
      }
    }
    // A misspelt header would otherwise leave its section's options at their defaults
    // without a word: the user is told which header was not recognised.
    if (!known)
      warning("(/,' WARNING : unknown section header ',a,', its section is not read',/)", text);
  }
  const FileOptions& fopt = opt;
  const RelaxationOptions& relopt = opt;
  const TrajectoryOptions& topt = opt;
  check_relaxation(fopt, relopt, topt);
}

}  // namespace quendar
