// Induced dipoles of a level: the first guess by the saturating law and the
// self-consistent solver with its convergence test.
#pragma once

namespace quendar {

// Two-sided convergence test on the summed and the largest squared change.
bool cscf(double diff, double difmax);
void optind(bool cflag, const double* x, const double* eelec, double* pm1, double* pm2);
void dipole_moments(bool cflag, const double* x, const double* eelec, double* pm1, double* pm2);
void dipole_moments2(const double* x, const double* eelec, double* pm1, double* pm2);
void mui2(const double* eelec, double* pm1, const double* pm2);

}  // namespace quendar
