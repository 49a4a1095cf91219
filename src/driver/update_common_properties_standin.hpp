// Hook for properties derived from the set-up; it has no effect.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void update_common_properties();

}  // namespace quendar
