// CHARMM.FFM angles: until the reader exists no parameter entry is assigned.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void readkt(int32_t& numloc, bool cextract);

}  // namespace quendar
