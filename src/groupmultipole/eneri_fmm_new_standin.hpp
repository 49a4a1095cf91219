// Stand-in until the term is built. Group-multipole gradient of the induced dipoles.
#pragma once

#include <cstdint>

namespace quendar {

void eneri_fmm_new(const double* x, const double* pm1, double& eqc, double& epc, double* gr);

}  // namespace quendar
