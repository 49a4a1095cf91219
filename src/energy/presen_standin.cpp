/*
 * Prints the performance report when its flag is set.
 */
#include "energy/presen_standin.hpp"

#include "state/timers.hpp"
#include "driver/perf_report.hpp"

namespace quendar {

// No argument affects the output.
void presen(bool, double, double) {
  if (perf.c_perfreport) perf_report(6, " ");
}

}  // namespace quendar
