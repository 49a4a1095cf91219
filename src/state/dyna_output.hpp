// Dynamics statistics: step counters and running averages of the periodic report.
#pragma once

#include <cstdint>

namespace quendar {

// owned by subsystem 13
struct DynaOutput {
  int32_t nitdyn = 0;  // dynamics step counter
  int32_t nmoy_ref_alc = 0;  // free-energy samples of the accumulation stage
};

inline DynaOutput dyna_output;

}  // namespace quendar
