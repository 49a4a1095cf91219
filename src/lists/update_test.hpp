// List-update test of molecular dynamics: re-order or rebuild when atoms moved too far.
#pragma once

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

void euris(Partage& p, Array<double>& xd, double dt);

}  // namespace quendar
