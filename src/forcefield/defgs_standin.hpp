// Special group perception: until it exists no group is added to molh.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void defgs(Array<double>& x);

}  // namespace quendar
