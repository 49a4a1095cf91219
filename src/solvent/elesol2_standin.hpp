// Stand-in until the term is built. Solute-pseudo-particle energy split over two levels.
#pragma once

#include <cstdint>


namespace quendar {

void elesol2(const double* x, double& edc, double& virt, double* gr1, double* gr2);

}  // namespace quendar
