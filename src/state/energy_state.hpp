// Energy components, virial and the gradient levels.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct EnergyState {
};

}  // namespace quendar
