// Dynamics statistics: step counters and running averages of the periodic report.
#pragma once

#include <cstdint>

namespace quendar {

// owned by subsystem 13
struct DynaOutput {
  int32_t nitdyn = 0;  // dynamics step counter
  // Running mean of the largest displacement between list rebuilds and a reciprocal
  // derived from it; the pair-table set-up starts them from the inner list margin.
  double aveg_distance = 0.0, daveg_distance = 0.0;
};

inline DynaOutput dyna_output;

}  // namespace quendar
