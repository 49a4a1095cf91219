// Stand-in until its subsystem is built. Charge-transfer term.
#pragma once

#include <cstdint>


namespace quendar {

void enertc(const double* x, double& etcm, double& virt, double* gr);

}  // namespace quendar
