// Stand-in until its subsystem is built. Short-level hydrogen-bond term of carbonyl-type acceptors.
#pragma once

#include <cstdint>


namespace quendar {

void enerlh2(const double* x, double& elh, double& virt, double* gr);

}  // namespace quendar
