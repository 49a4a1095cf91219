// Fixed and restrained atom classes: not set up until the owner's code exists.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void defcon(bool ctot, int32_t numfile, Array<double>& x1);

}  // namespace quendar
