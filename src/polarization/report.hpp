// Listings of the induced-dipole solver.
#pragma once

#include <cstdint>

namespace quendar {

// The solve ran up to its sweep limit nitermu.
void optind_limit_report(int32_t out, int32_t nitermu);

}  // namespace quendar
