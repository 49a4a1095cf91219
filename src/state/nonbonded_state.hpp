// Work data of the short-range non-bonded and many-body terms.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct NonbondedState {
};

}  // namespace quendar
