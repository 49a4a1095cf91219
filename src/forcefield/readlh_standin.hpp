// LIAH.FFM: until the reader exists nothing is read.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void readlh(bool cextract);

}  // namespace quendar
