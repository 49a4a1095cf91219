// MET.FFM: until the reader exists nothing is read.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void readtc(bool cextract);

}  // namespace quendar
