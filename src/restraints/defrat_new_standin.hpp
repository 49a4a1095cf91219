// RATTLE set-up: until the owner's code exists no constraint is found.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void defrat_new(Array<double>& x);

}  // namespace quendar
