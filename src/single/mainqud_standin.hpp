// Stand-in until its subsystem is built. Work type QUD: quenching of xd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void mainqud(Array<double, 1>& xd);

}  // namespace quendar
