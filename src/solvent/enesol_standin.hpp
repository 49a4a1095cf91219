// Stand-in until the term is built. Pseudo-particle-pseudo-particle energy.
#pragma once

#include <cstdint>


namespace quendar {

void enesol(const double* x, double& esol, double& virt, double* gr);

}  // namespace quendar
