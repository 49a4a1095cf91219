// Stand-in until its subsystem is built. Exponential repulsion.
#pragma once

#include <cstdint>


namespace quendar {

void erepd(const double* x, double& erep, double& ecou, double& virt, double* gr);

}  // namespace quendar
