// Options read from the parameter file (all option sections), with their defaults.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct Options {
};

}  // namespace quendar
