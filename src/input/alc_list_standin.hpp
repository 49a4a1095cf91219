// Stand-in until its subsystem is built. Reads the alchemical atom list of the current structure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void alc_list();

}  // namespace quendar
