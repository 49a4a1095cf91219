// Stand-in until the term is built. Surface (dipolar boundary) energy.
#pragma once

#include <cstdint>


namespace quendar {

void enesurf(const double* x, const double* pm, double& esurf, double* gr);

}  // namespace quendar
