// Stand-in until the term is built. Permanent field at the polarizable pseudo-particles.
#pragma once

#include <cstdint>


namespace quendar {

void electric_field_pp(bool cflag, const double* x, double* eelec);

}  // namespace quendar
