// Stand-in until its subsystem is built. Full-range induced dipoles.
#pragma once

#include <cstdint>


namespace quendar {

void dipole_moments2(const double* x, const double* eelec, double* pm1, double* pm2);

}  // namespace quendar
