/*
 * Ends the run by throwing run_stopped with status 1, so the stack unwinds to the handler; a
 * failed assertion first reports where it stands.
 */
#include "driver/errors.hpp"

#include <algorithm>
#include <string>

#include "io/units.hpp"

namespace quendar {

void par_abort() { throw run_stopped(1, "run stopped"); }

void shutdown0(std::string_view fname, int fline) {
  throw run_stopped(1, "error stop in " + std::string(fname) + ":" + std::to_string(fline));
}

void quendar_assert(bool cond, std::string_view str, std::string_view file, int line) {
  if (cond) return;
  // Location text of 80 characters at most, then the (blank) process tag.
  std::string loc = "in " + std::string(file) + ":" + std::to_string(line);
  // Only the location is cut; the asserted text keeps its full length.
  if (loc.size() > 80) loc.resize(80);
  while (!loc.empty() && loc.back() == ' ') loc.pop_back();
  io::write_unit(6, "FAILED ASSERTION: " + loc + " " + std::string(str) + "\n");
  io::flush(6);
  par_abort();
}

}  // namespace quendar
