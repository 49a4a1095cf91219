// Stand-in until the term is built. Ewald real-space field of the charges at the polarizable atoms.
#pragma once

#include <cstdint>

namespace quendar {

void enepere(const double* x, double* eelec);

}  // namespace quendar
