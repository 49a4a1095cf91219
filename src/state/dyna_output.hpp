// Dynamics statistics record `dyna_output`.
#pragma once

#include "state/array.hpp"

namespace quendar {

struct DynaOutput {
  // owned by subsystem 13
  Array<double> xdep, xdepi;  // 1..3N displacements since the start
};

inline DynaOutput dyna_output;

}  // namespace quendar
