// Stand-in until the term is built. Dipolar surface term of the Ewald sum.
#pragma once

#include <cstdint>

namespace quendar {

void musurf(const double* x, const double* pm1, double* pm2);

}  // namespace quendar
