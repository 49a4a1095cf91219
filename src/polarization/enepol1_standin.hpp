// Stand-in until its subsystem is built. Short-range polarization energy.
#pragma once

#include <cstdint>


namespace quendar {

void enepol1(const double* x, const double* eelec, const double* pm1, const double* pm2, double& epol, double& virt, double* gr);

}  // namespace quendar
