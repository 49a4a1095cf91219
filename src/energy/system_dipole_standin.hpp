// Stand-in until its subsystem is built. Dipole of the fixed charges and total dipole of the coordinates x.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void system_dipole(bool cflag, Array<double, 1>& x, Array<double, 1>& pm);

}  // namespace quendar
