// Stand-in until the analysis code is built. Places counter-ions at extremes of the electrostatic potential.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void catsol(bool cflag, Array<double, 1>& x, Array<double, 1>& pm);

}  // namespace quendar
