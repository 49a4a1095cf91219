// Run-level state of the driver: file names, structure list ranges, first-call switches.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct RunState {
};

}  // namespace quendar
