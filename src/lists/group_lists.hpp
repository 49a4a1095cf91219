// Hydrogen-bond and charge-transfer group lists.
#pragma once

#include "state/array.hpp"

namespace quendar {

void nmlh(const Array<float>& x);

}  // namespace quendar
