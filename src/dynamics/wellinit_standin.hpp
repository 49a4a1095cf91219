// Stand-in until the dynamics code is built. Seeds the calling thread's random stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void wellinit(double seed0);

}  // namespace quendar
