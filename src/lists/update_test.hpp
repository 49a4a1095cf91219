// List-update test of molecular dynamics: re-order or rebuild when atoms moved too far.
#pragma once

#include "state/array.hpp"

namespace quendar {

void euris(Array<double>& xd, double dt);

}  // namespace quendar
