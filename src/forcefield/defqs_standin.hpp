// Pseudo-particle charges and group charge check: not done until the owner's code exists.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void defqs(int32_t nsign);

}  // namespace quendar
