// Stretch-torsion parameters: until the reader exists no term is set (nsttor stays 0).
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void defst();

}  // namespace quendar
