// Stand-in until its subsystem is built. Short-range Coulomb and dispersion over the pair lists.
#pragma once

#include <cstdint>


namespace quendar {

void enevdwc(const double* x, double& eq, double& ephob, double& virt, double* gr);

}  // namespace quendar
