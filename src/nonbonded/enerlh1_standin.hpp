// Stand-in until its subsystem is built. Full-range many-body hydrogen-bond term.
#pragma once

#include <cstdint>


namespace quendar {

void enerlh1(const double* x, double& elh, double* gr);

}  // namespace quendar
