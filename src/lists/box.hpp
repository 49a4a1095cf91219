// Box set-up: periodic image table, isolated-system box, bubble and wall, cell counts.
#pragma once

#include "state/array.hpp"

namespace quendar {

void defmur(bool cflag, Array<double>& x);

}  // namespace quendar
