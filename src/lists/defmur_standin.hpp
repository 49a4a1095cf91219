// Box and wall set-up: not done until the owner's code exists.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void defmur(bool cflag, Array<double>& x);

}  // namespace quendar
