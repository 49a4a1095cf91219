// Stand-in until its subsystem is built. Saturating induced dipoles and their field.
#pragma once

#include <cstdint>


namespace quendar {

void dipole_moments(bool cflag, const double* x, const double* eelec, double* pm1, double* pm2);

}  // namespace quendar
