// Stand-in until its subsystem is built. Full-range polarization energy.
#pragma once

#include <cstdint>


namespace quendar {

void enepol2(const double* x, const double* eelec, const double* pm1, const double* pm2, double& eq, double& ephob, double& epol, double& virt, double* gr);

}  // namespace quendar
