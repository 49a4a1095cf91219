// Stand-in until its subsystem is built. Energy report of the current structure, then the performance report when asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void presen(bool cmpi, double etot, double grad);

}  // namespace quendar
