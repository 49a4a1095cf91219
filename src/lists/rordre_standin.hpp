// Stand-in until its subsystem is built. Rebuilds or re-orders the pair lists.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void rordre(bool rebuild, const Array<double>& x);

}  // namespace quendar
