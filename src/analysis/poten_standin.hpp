// Stand-in until the analysis code is built. Electrostatic potential and field at the particles of x.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void poten(Array<double, 1>& x, Array<double, 1>& pm, Array<double, 1>& vpot, Array<double, 1>& eelec);

}  // namespace quendar
