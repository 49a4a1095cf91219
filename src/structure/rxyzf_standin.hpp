// Stand-in until its subsystem is built. Reads the .sle and .xyz files of nom3 and allocates the per-particle arrays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void rxyzf(bool cflag1, bool cflag2);

}  // namespace quendar
