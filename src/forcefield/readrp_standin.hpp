// REP.FFM and SOLV.FFM: until the reader exists the pair parameters keep their values.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void readrp(bool cextract);

}  // namespace quendar
