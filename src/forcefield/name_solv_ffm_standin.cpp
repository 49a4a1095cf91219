/*
 * Scans the solvent file for the header line whose name equals the wanted set and returns with the
 * next read falling just after it; reaching the end without a match stops the run.
 */
#include "forcefield/name_solv_ffm_standin.hpp"

#include <string>

#include "driver/errors.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"

namespace quendar {

void name_solv_ffm(int32_t numsolv) {
  static constexpr std::string_view label = "# Parameter set :";
  const size_t n = static_cast<size_t>(partage.nlength_cmod_pp);
  const std::string want = partage.cmod_pp.substr(0, n);
  std::string line;
  while (io::read_line(numsolv, line) == io::ReadResult::ok) {
    if (line.compare(0, label.size(), label) != 0) continue;
    const size_t b = line.find_first_not_of(' ', label.size());
    if (b == std::string::npos) continue;
    const size_t e = std::min(line.find(' ', b), line.size());
    // Checked before the comparison, so a longer name of another set met on the way also stops the
    // run.
    if (e - b > n) fatal("(//,' Error in name_solv_ffm : model name too long in SOLV.FFM, must stop ',//)");
    if (line.substr(b, e - b) == want) return;
  }
  fatal("(//,' Error in name_solv_ffm : end of file SOLV.FFM, must stop ',//)");
}

}  // namespace quendar
