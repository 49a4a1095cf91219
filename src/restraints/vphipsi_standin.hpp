// Harmonic restraints: until the owner's code exists the restraint table keeps its entries.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void vphipsi(bool cflag1, bool cflag2, Array<double>& x, double& etot);

}  // namespace quendar
