// Stand-in until the term is built. Ewald real-space sums of the classic force field.
#pragma once

#include <cstdint>


namespace quendar {

void eneperc3(const double* x, double& eqc, double& ephob, double* gr);

}  // namespace quendar
