// Chemical group table molh and its per-kind ranges, per-atom group lists.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct GroupState {
};

}  // namespace quendar
