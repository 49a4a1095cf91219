// Dynamics statistics: step counters and running averages of the periodic report.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

// owned by subsystem 13
struct DynaOutput {
  int32_t nitdyn = 0;         // dynamics step counter
  Array<double> xdep, xdepi;  // 1..3N displacements since the start
};

inline DynaOutput dyna_output;

}  // namespace quendar
