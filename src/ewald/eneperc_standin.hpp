// Stand-in until the term is built. Ewald real-space charge energy and dispersion.
#pragma once

#include <cstdint>


namespace quendar {

void eneperc(const double* x, double& eqc, double& ephob, double* gr);

}  // namespace quendar
