// Stand-in until its subsystem is built. Energy etot and gradient gr of the coordinates x.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void inite(bool cflag, Array<double, 1>& x, Array<double, 1>& gr, double& etot);

}  // namespace quendar
