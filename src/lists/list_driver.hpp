// List driver: rebuilds or re-orders every pair list before an energy evaluation.
#pragma once

#include "state/array.hpp"

namespace quendar {

void rordre(bool rebuild, Array<double>& x);
void convert_xsp(const Array<double>& x, Array<float>& xsp);

}  // namespace quendar
