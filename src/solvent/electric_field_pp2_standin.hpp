// Stand-in until the term is built. Short and full permanent field at the pseudo-particles.
#pragma once

#include <cstdint>


namespace quendar {

void electric_field_pp2(const double* x, double* eelec, double* eelec2);

}  // namespace quendar
