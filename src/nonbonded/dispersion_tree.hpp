// Full-range dispersion over the long-range shell of the pair lists, for the paths
// whose electrostatics are computed elsewhere.
#pragma once

namespace quendar {

// Adds the dispersion ceps/R^6, faded to zero over the last 1/dlims before rlimg2
// (from rlimg2 - 0.5 Å), to edisp; gradient into the threads' columns of gr and
// R·dE/dR into pstres(1,1).
void enedis_fmm(const double* x, double& edisp, double* gr);

}  // namespace quendar
