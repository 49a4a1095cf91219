// Alchemical end-point parameters: not built until the owner's code exists.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void palchem(Array<double>& x);

}  // namespace quendar
