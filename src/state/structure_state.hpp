// Per-structure counts, capacities and per-centre arrays filled by the structure reader.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct StructureState {
};

}  // namespace quendar
