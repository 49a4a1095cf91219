// Pair lists, distance shells, cell grids, box and image vectors.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct ListState {
};

}  // namespace quendar
