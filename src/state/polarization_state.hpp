// Fields of the charges, induced dipoles and solver state.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct PolarizationState {
};

}  // namespace quendar
