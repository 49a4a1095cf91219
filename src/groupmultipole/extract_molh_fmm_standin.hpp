// Group-multipole groups: not built until the owner's code exists.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void extract_molh_fmm();

}  // namespace quendar
