// Stand-in until its subsystem is built. Work type rel: relaxation of xd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void mainrel(Array<double, 1>& xd, double& etot);

}  // namespace quendar
