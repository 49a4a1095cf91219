// Stand-in until the term is built. Restraint of the geometric centre along the box axis.
#pragma once

#include <cstdint>


namespace quendar {

void axe_fix(const double* x, double& efix, double* gr);

}  // namespace quendar
