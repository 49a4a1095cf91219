// Atom types of GENERAL.FFM: until the reader exists the special type numbers stay 0.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void readty(bool cextract);

}  // namespace quendar
