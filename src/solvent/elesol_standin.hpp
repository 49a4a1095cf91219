// Stand-in until the term is built. Solute-pseudo-particle non-electrostatic energy.
#pragma once

#include <cstdint>


namespace quendar {

void elesol(bool cflag, const double* x, double& edc, double& virt, double* gr);

}  // namespace quendar
