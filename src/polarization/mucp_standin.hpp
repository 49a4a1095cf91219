// Stand-in until the term is built. Dipole field of the extended-Lagrangian dipoles.
#pragma once

#include <cstdint>

namespace quendar {

void mucp(const double* x, double* pm1, double* pm2);

}  // namespace quendar
