// Dynamics statistics: step counters and running averages of the periodic report.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

// Filled by the dynamics driver; the list-update test keeps the mean displacement.
struct DynaOutput {
  int32_t nitdyn = 0;  // dynamics step counter
  // Running mean of the largest displacement between list rebuilds and a reciprocal
  // derived from it; the pair-table set-up starts them from the inner list margin.
  double aveg_distance = 0.0, daveg_distance = 0.0;
  int32_t nmoy_ref_alc = 0;   // free-energy samples of the accumulation stage
  Array<double> xdep, xdepi;  // 1..3N displacements since the start
};

}  // namespace quendar
