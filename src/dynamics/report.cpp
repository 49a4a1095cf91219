/*
 * Writes the title, thermalization and restart lines of a dynamics run to unit out. Each function
 * first asks parallel.pmaster_file about this process's rank and prints nothing when the answer is
 * false, so callers need no test of their own.
 */
#include "dynamics/report.hpp"

#include "base/parallel.hpp"
#include "io/format.hpp"

namespace quendar {

void report_dynamics_title(int32_t out, const std::string& dashed80, bool thermostat) {
  if (!parallel.pmaster_file(parallel.nrampi)) return;
  io::put(out, "(/,a80)", dashed80);
  if (thermostat)
    io::put(out, "(16x,'NVT molecular dynamics ')");
  else
    io::put(out, "(18x,'NVE molecular dynamics ')");
  io::put(out, "(a80,/)", dashed80);
}

void report_thermalization_step(int32_t out, int32_t stage) {
  if (parallel.pmaster_file(parallel.nrampi)) io::put(out, "(/,'   Thermalization step : ',i4,/)", stage);
}

void report_thermalization_achieved(int32_t out) {
  if (parallel.pmaster_file(parallel.nrampi)) io::put(out, "(/,' Thermalization achieved ',/)");
}

// The formats hold no slash, unlike those of the title block, so the banner adds no blank lines
// around itself.
void report_restart(int32_t out, const std::string& dashed80, int32_t nresti) {
  if (!parallel.pmaster_file(parallel.nrampi)) return;
  io::put(out, "(a80)", dashed80);
  io::put(out, "(10x,'Restart d une dynamique a l iteration :',i12)", nresti);
  io::put(out, "(a80)", dashed80);
}

}  // namespace quendar
