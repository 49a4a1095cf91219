// The per-structure option file: the sections it holds replace the options in force
// from this structure on.
#include "forcefield/rffm.hpp"

#include <string>

#include "base/files.hpp"
#include "base/parallel.hpp"
#include "input/parameter_file.hpp"
#include "io/format.hpp"
#include "io/units.hpp"

namespace quendar {

// A missing file, a blank file and a failed first read all leave opt untouched; inits runs only
// once a record with text has been seen. The name buffer is blank-padded, so path is its trimmed
// copy for the file calls, while the messages and inits take the padded form.
void rffm(int32_t out, Options& opt, const std::string& nomstruc) {
  std::string name(1024, ' ');
  namefic(1024, nomstruc, ".ffm", name);
  const std::string path = name.substr(0, name.find_last_not_of(' ') + 1);
  const bool prints = parallel.pmaster_file(parallel.nrampi);
  if (!io::exists(path)) {
    if (prints) io::put(out, "(//,' No ffm file :',a120,' going on in the standard way ',//)", name);
    return;
  }
  int32_t unit = 0;
  nficout(1, unit);
  io::open(unit, path, io::Status::old);
  bool text = false;
  std::string record;
  // Stops at the first record with a non-blank character; the file is then closed before inits is
  // given its name.
  while (!text && io::read_line(unit, record, 120) == io::ReadResult::ok)
    text = record.find_first_not_of(' ') != std::string::npos;
  io::close(unit);
  if (!text) {
    if (prints)
      io::put(out, "(//,' ffm file empty : ',a120,' going on in the standard way ',//)", name);
    return;
  }
  inits(opt, false, name);
}

}  // namespace quendar
