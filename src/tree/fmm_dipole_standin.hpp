// Stand-in until the term is built. Tree-multipole gradient of the induced dipoles.
#pragma once

#include <cstdint>

namespace quendar {

void fmm_dipole(const double* x, const double* pm1, double& virt, double* gr);

}  // namespace quendar
