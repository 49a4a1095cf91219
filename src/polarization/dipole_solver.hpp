// Induced dipoles of a level: the first guess by the saturating law and the
// self-consistent solver with its convergence test.
#pragma once

#include <cstdint>

namespace quendar {

// Two-sided convergence test on the summed and the largest squared change.
bool cscf(double diff, double difmax);
// After a full sweep that failed the test with largest squared change difmax: the
// bound on the sweep count of the cheap phase (ncount runs from the switch), and
// whether to switch to cheap sweeps at all.
int32_t cheap_sweeps(double difmax, bool& cswitch);
void optind(bool cflag, const double* x, const double* eelec, double* pm1, double* pm2);
void dipole_moments(bool cflag, const double* x, const double* eelec, double* pm1, double* pm2);
void dipole_moments2(const double* x, const double* eelec, double* pm1, double* pm2);
void mui2(const double* eelec, double* pm1, const double* pm2);

}  // namespace quendar
