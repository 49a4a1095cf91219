#include "base/errors.hpp"

#include <string>

#include "io/units.hpp"

namespace quendar {

namespace {
int32_t message_unit_ = io::listing_unit;

std::string one_record(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}
}  // namespace

int32_t message_unit() { return message_unit_; }
void set_message_unit(int32_t unit) { message_unit_ = unit; }

void par_abort() { throw run_stopped(1, "run stopped"); }

void shutdown0(std::string_view fname, int fline) {
  throw run_stopped(1, "error stop in " + std::string(fname) + ":" + std::to_string(fline));
}

void quendar_assert(bool cond, std::string_view str, std::string_view file, int line) {
  if (cond) return;
  // Location of 80 characters at most; the process tag that follows it is blank
  // with one process.
  std::string loc = one_record(io::fmt(R"(( "in ",a,":",I0 ))", file, line));
  if (loc.size() > 80) loc.resize(80);
  const size_t e = loc.find_last_not_of(' ');
  loc.resize(e == std::string::npos ? 0 : e + 1);
  // Printed by every process, whatever its printing flags.
  io::put(message_unit_, R"(("FAILED ASSERTION:",x,a,x,a))", loc, str);
  io::flush(message_unit_);
  par_abort();
}

}  // namespace quendar
