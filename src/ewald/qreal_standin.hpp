// Stand-in until the term is built. Spreads the charges on the particle-mesh grid.
#pragma once

#include <cstdint>


namespace quendar {

void qreal(const double* x);

}  // namespace quendar
