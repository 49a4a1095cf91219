/*
 * Formats a one-line warning that carries the iteration limit and writes it to out.
 */
#include "polarization/report.hpp"

#include <string>

#include "io/format.hpp"

namespace quendar {

void optind_limit_report(int32_t out, int32_t nitermu) {
  io::put(out, "(a,1x,i0)", std::string("WARNING: Reached maximum optind iteration."), nitermu);
}

}  // namespace quendar
