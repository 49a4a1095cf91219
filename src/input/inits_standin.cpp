/*
 * Fills the shared `partage` state from the parameter file in two passes. The first looks for the
 * work-type line and stops there; the second starts again from the top and acts on titles framed
 * by '|', so the sections may stand before or after that line. The directory and structure readers
 * take over the same unit and leave it just past the lines they used.
 */
#include "input/inits_standin.hpp"

#include "driver/errors.hpp"
#include "driver/files.hpp"
#include "input/subst_env_standin.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

bool next_line(int unit, std::string& line) {
  return io::read_line(unit, line, 120) == io::ReadResult::ok;
}

void read_directory(int unit, std::string& dir, const char* env) {
  std::string line;
  const io::ReadResult rc = io::read_line(unit, line, 120);
  if (rc == io::ReadResult::error) fatal("(//,' Error : file ',a80,' not found, must stop ',//)", dir);
  if (rc == io::ReadResult::eof) io::conversion_error("end of file", "directory line");
  // The line is stored first and subst_env runs last, so a value it supplies replaces the one from
  // the file.
  dir = line;
  dir.resize(1024, ' ');
  subst_env(env, dir);
}

void read_structures(int unit) {
  auto& p = partage;
  std::string line;
  for (int k = 0; k < 1000; ++k) {
    const io::ReadResult rc = io::read_line(unit, line, 120);
    if (rc == io::ReadResult::eof) fatal("(/,' Input file too short : structure list, must stop ',/)");
    if (rc == io::ReadResult::error) fatal("(/,' Error reading input file : structure list, must stop',/)");
    // Three leading blanks end the list; reaching the end of file first stops the run. A list of
    // 1000 names needs no closing line.
    if (line.compare(0, 3, "   ") == 0) break;
    ++p.nfile;
    p.cnom(p.nfile) = line;
    p.cnom(p.nfile).resize(1024, ' ');
    p.num_cnom(p.nfile) = p.nfile;
  }
  if (p.nfile == 0) fatal("(' Error input file : no structure file, must stop ')");
  // Names were padded to one width, so the comparison covers whole names.
  for (int i = 1; i <= p.nfile; ++i)
    for (int j = i + 1; j <= p.nfile; ++j)
      if (p.cnom(i) == p.cnom(j)) fatal("(//,' Error : input structures identical, must stop',//)");
}

}  // namespace

void inits(bool cflag, const std::string& ficdon) {
  auto& p = partage;
  int32_t unit = 0;
  nficout(1, unit);
  fopen(1024, ficdon, unit);
  std::string line;
  while (next_line(unit, line)) {
    if (line.compare(0, 14, "Type de calcul") != 0) continue;
    p.cwork = line.substr(17, 3);
    p.cwork1 = line.substr(21, 3);
    p.cwork2 = line.substr(25, 3);
    // A dynamics code in second place moves to the front and the others rotate: "ene dyT rel"
    // becomes cwork "dyT", cwork1 "rel", cwork2 "ene".
    if (p.cwork1.compare(0, 2, "dy") == 0) {
      const std::string old = p.cwork;
      p.cwork = p.cwork1;
      p.cwork1 = p.cwork2;
      p.cwork2 = old;
    }
    break;
  }
  io::rewind(unit);
  while (next_line(unit, line)) {
    const size_t first = line.find('|'), last = line.rfind('|');
    if (first == std::string::npos || first == last) continue;
    std::string skip;
    if (!next_line(unit, skip) || !next_line(unit, skip)) break;
    const std::string header = line.substr(first, last - first + 1);
    if (header == "|   repertoire champ de force   |") {
      read_directory(unit, p.nomff, "QUENDAR_FF");
    } else if (header == "|   Repertoire de travail   |") {
      read_directory(unit, p.nomrep, "QUENDAR_WORK");
    } else if (header == "|   Fichiers a analyser  |" && cflag) {
      // read_structures() counts up from the current nfile, so it must be zeroed first.
      p.nfile = 0;
      p.num_cnom.fill(0);
      read_structures(unit);
    }
  }
  io::close(unit);
}

}  // namespace quendar
