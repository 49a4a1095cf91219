// Stand-in until its subsystem is built. Set-up of the current structure: force-field files, topology, groups, lists, box, Ewald, constraints; prints the run summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void defpar(bool cflag, int32_t& nfic, Array<double, 1>& x);

}  // namespace quendar
