/*
 * Looks for the option file of one structure and hands its name to inits only when the file exists
 * and holds a non-blank line; otherwise a message goes to unit 6 and the options stay as they are.
 */
#include "forcefield/rffm_standin.hpp"

#include "driver/files.hpp"
#include "input/inits_standin.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "state/parallel.hpp"

namespace quendar {

void rffm(const std::string& nom3) {
  std::string name;
  namefic(1024, nom3, ".ffm", name);
  const bool prints = parallel.pmaster_file(parallel.nrampi);
  if (!io::exists(trim(name))) {
    if (prints) io::put(6, "(//,' No ffm file :',a120,' going on in the standard way ',//)", name);
    return;
  }
  int32_t unit = 0;
  nficout(1, unit);
  io::open(unit, trim(name), io::Status::old);
  std::string line;
  bool blank = true;
  // One line with text ends the scan, and a read that fails before that leaves blank true, so the
  // file counts as empty.
  while (blank && io::read_line(unit, line) == io::ReadResult::ok)
    blank = line.find_first_not_of(' ') == std::string::npos;
  io::close(unit);
  if (blank) {
    if (prints) io::put(6, "(//,' ffm file empty : ',a120,' going on in the standard way ',//)", name);
    return;
  }
  inits(false, name);
}

}  // namespace quendar
