// Stand-in until the term is built. Polarization energy of the pseudo-particles.
#pragma once

#include <cstdint>


namespace quendar {

void enepart(const double* x, const double* pm, double& esol, double& epol, double* gr);

}  // namespace quendar
