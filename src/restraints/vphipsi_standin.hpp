// Stand-in until the term is built. Torsion and harmonic restraints: set-up, per-structure record, end-of-run map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void vphipsi(bool cflag1, bool cflag2, Array<double, 1>& x, double& etot);

}  // namespace quendar
