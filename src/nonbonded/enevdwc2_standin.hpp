// Stand-in until its subsystem is built. All-pairs Coulomb and dispersion.
#pragma once

#include <cstdint>


namespace quendar {

void enevdwc2(const double* x, double& eq, double& ephob, double* gr);

}  // namespace quendar
