// Ewald parameters: not set up until the owner's code exists.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void defper(bool cwrite);

}  // namespace quendar
