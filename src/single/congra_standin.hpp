// Stand-in until its subsystem is built. Work type opt: minimises the energy of x.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void congra(Array<double, 1>& x, Array<double, 1>& gr, double& etot);

}  // namespace quendar
