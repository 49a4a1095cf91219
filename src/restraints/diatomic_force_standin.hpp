// Stand-in until the term is built. Moves the gradient of the massless extra sites onto their atoms.
#pragma once

#include <cstdint>


namespace quendar {

void diatomic_force(const double* x, double* gr);

}  // namespace quendar
