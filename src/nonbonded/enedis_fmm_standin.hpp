// Stand-in until its subsystem is built. Dispersion of the tree path.
#pragma once

#include <cstdint>


namespace quendar {

void enedis_fmm(const double* x, double& ephob, double* gr);

}  // namespace quendar
