// Stand-in until the term is built. Pseudo-particle energy split over two levels.
#pragma once

#include <cstdint>


namespace quendar {

void enesol2(const double* x, double& esol, double& virt, double* gr1, double* gr2);

}  // namespace quendar
