// Stand-in until its subsystem is built. Strong hydrogen-bond term.
#pragma once

#include <cstdint>


namespace quendar {

void enerslh(const double* x, double& eslh, double& virt, double* gr);

}  // namespace quendar
