// Periodic wrapping of whole molecules and pseudo-particles before a list rebuild.
#pragma once

#include "state/array.hpp"

namespace quendar {

void pcor(Array<double>& x);

}  // namespace quendar
