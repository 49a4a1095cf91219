// Force-field parameters: atom types, pair tables, bonded parameters, hydrogen-bond and metal parameters.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct ForceFieldState {
};

}  // namespace quendar
