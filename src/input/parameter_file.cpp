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
#include "state/partage.hpp"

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
  void (*reader)(int32_t);
};

// Header texts in the order they are tested; blanks count.
constexpr std::array<Header, 17> headers{{
    {"|   repertoire champ de force   |", Action::force_field_dir, nullptr},
    {"|   Repertoire de travail   |", Action::work_dir, nullptr},
    {"|   Fichiers a analyser  |", Action::structures, nullptr},
    {"| sub-element list, block of four spaces, separated by a column |", Action::sub_elements,
     nullptr},
    {"|   Liste des sous-elements a considerer   |", Action::sub_elements, nullptr},
    {"|   Options energie   |", Action::section, fopte},
    {"|   Options moments induits   |", Action::section, foptmu},
    {"|   Options contraintes   |", Action::section, foptco},
    {"|   Options optimisation   |", Action::section, foptop},
    {"|   Grandeurs macroscopiques  |", Action::section, foptgm},
    {"|   Options dynamiques   |", Action::section, foptdm},
    {"|   Options relaxation  |", Action::section, foptre},
    {"|  Options analyse de trajectoire  |", Action::section, foptan},
    {"|     Options Alchemy    |", Action::section, foptal},
    {"|     Options Replica Exchange     |", Action::section, foprep},
    {"|   Options accelerated dynamique   |", Action::section, fopamd},
    {"|  Options convert binary  |", Action::section, foptan},
}};

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Pass 1: the first line that starts with "Type de calcul" gives the three codes
// in columns 18-20, 22-24 and 26-28; a dynamics code in the second slot moves to
// the front.
void read_work_type(int32_t unit) {
  std::string line;
  for (;;) {
    if (read_option_line(unit, line) != io::ReadResult::ok) return;
    if (line.compare(0, 14, "Type de calcul") == 0) break;
  }
  partage.cwork = std::string(columns(line, 18, 20));
  partage.cwork1 = std::string(columns(line, 22, 24));
  partage.cwork2 = std::string(columns(line, 26, 28));
  if (partage.cwork1.compare(0, 2, "dy") == 0) {
    std::string first = partage.cwork;
    partage.cwork = partage.cwork1;
    partage.cwork1 = partage.cwork2;
    partage.cwork2 = first;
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
  if (a == std::string::npos)
    fatal("(//,' Error : directory line without a directory name, must stop ',//)");
  const size_t b = line.find(' ', a);
  dir.assign(line, a, b - a);
  dir.resize(name_len, ' ');
  subst_env(env, dir);
}

}  // namespace

void foptfi(int32_t numdon) {
  std::string line;
  for (int32_t i = 1; i <= max_files; ++i) {
    const io::ReadResult r = read_option_line(numdon, line);
    if (r == io::ReadResult::eof)
      fatal("(/,' Input file too short : structure list, must stop ',/)");
    if (r == io::ReadResult::error)
      fatal("(/,' Error reading input file : structure list, must stop',/)");
    if (blank(columns(line, 1, 3))) break;
    ++partage.nfile;
    partage.cnom(partage.nfile) = line;
    partage.num_cnom(partage.nfile) = partage.nfile;
  }
  if (partage.nfile == 0) fatal("(' Error input file : no structure file, must stop ')");
  for (int32_t i = 1; i < partage.nfile; ++i)
    for (int32_t j = i + 1; j <= partage.nfile; ++j)
      if (partage.cnom(i) == partage.cnom(j))
        fatal("(//,' Error : input structures identical, must stop',//)");
  // Each structure's listing is <name>.out in the work directory, whatever its
  // sub-directory: x and sub/x would write one listing over the other.
  std::vector<std::string> listing(static_cast<size_t>(partage.nfile) + 1);
  std::string dir;
  for (int32_t i = 1; i <= partage.nfile; ++i) splitpath(1024, partage.cnom(i), dir, listing[static_cast<size_t>(i)]);
  for (int32_t i = 1; i < partage.nfile; ++i)
    for (int32_t j = i + 1; j <= partage.nfile; ++j)
      if (listing[static_cast<size_t>(i)] == listing[static_cast<size_t>(j)])
        fatal("(//,' Error : structures ',a,' and ',a,' would write the same listing ',a,'.out, must stop',//)",
              trim(partage.cnom(i)), trim(partage.cnom(j)), trim(listing[static_cast<size_t>(i)]));
}

void foptel(int32_t numdon) {
  std::string line;
  for (int32_t g = 1; g <= max_groups; ++g) {
    const io::ReadResult r = read_option_line(numdon, line);
    if (r == io::ReadResult::eof)
      fatal("(/,' Fichier d input trop court : arret dans liste de sous-elements',/)");
    if (r == io::ReadResult::error)
      fatal("(/,' Erreur lecture fichier input : liste des sous-elements',/)");
    if (blank(columns(line, 1, 4))) break;
    const int32_t ng = ++partage.ngroup;
    int32_t k = 1;
    // Name k stands in columns 5k-4..5k-1; column 5k separates it from the next.
    for (; k <= line_width / 5; ++k) {
      const std::string_view name = columns(line, 5 * k - 4, 5 * k - 1);
      if (blank(name)) break;
      if (k > max_groups)
        fatal("(/,' Error input file : more than 20 names in a sub-element, must stop',/,' Line : ',a,/)",
              trim(line));
      partage.elemen(k, ng) = std::string(name);
    }
    partage.nelem(ng) = k - 1;
  }
  // The last line read goes back to the walk: a header right after the list
  // stays recognisable.
  io::backspace(numdon);
}

void inits(bool cflag, const std::string& ficdon) {
  int32_t unit = 0;
  nficout(1, unit);
  quendar::fopen(name_len, ficdon, unit);
  // The file is closed on every way out, an error stop included.
  struct Closer {
    int32_t unit;
    ~Closer() { io::close(unit); }
  } closer{unit};

  read_work_type(unit);

  io::rewind(unit);
  std::string line, skipped;
  for (;;) {
    if (read_option_line(unit, line) != io::ReadResult::ok) break;
    const size_t first = line.find('|');
    const size_t last = line.rfind('|');
    if (first == std::string::npos || first == last) continue;
    // The two lines after a header (a frame and a blank line) are not read.
    if (read_option_line(unit, skipped) != io::ReadResult::ok) break;
    if (read_option_line(unit, skipped) != io::ReadResult::ok) break;
    const std::string text = line.substr(first, last - first + 1);
    bool known = false;
    for (const Header& h : headers) {
      if (text != h.text) continue;
      known = true;
      switch (h.action) {
        case Action::force_field_dir:
          read_directory(unit, partage.nomff, "QUENDAR_FF");
          break;
        case Action::work_dir:
          read_directory(unit, partage.nomrep, "QUENDAR_WORK");
          break;
        case Action::structures:
          if (cflag) {
            partage.nfile = 0;
            partage.num_cnom.fill(0);
            foptfi(unit);
          }
          break;
        case Action::sub_elements:
          partage.ngroup = 0;
          foptel(unit);
          break;
        case Action::section:
          h.reader(unit);
          break;
      }
    }
    // A misspelt header would otherwise leave its section's options at their defaults
    // without a word: the user is told which header was not recognised.
    if (!known)
      warning("(/,' WARNING : unknown section header ',a,', its section is not read',/)", text);
  }
}

}  // namespace quendar
