// Stand-in until its subsystem is built. Molecular dynamics of the current structure from xd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void maindyna(const std::string& ficdon, Array<double, 1>& xd);

}  // namespace quendar
