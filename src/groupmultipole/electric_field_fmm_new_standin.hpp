// Stand-in until the term is built. Group-multipole field of the charges at the polarizable atoms.
#pragma once

#include <cstdint>

namespace quendar {

void electric_field_fmm_new(const double* x, double* eelec);

}  // namespace quendar
