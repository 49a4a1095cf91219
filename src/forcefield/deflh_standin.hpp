// Hydrogen-bond group perception: until it exists no group is added to molh.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void deflh(Array<double>& x);

}  // namespace quendar
