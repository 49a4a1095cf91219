// Stand-in until the term is built. Places the massless extra sites.
#pragma once

#include <cstdint>


namespace quendar {

void diatomic_pos(double* x);

}  // namespace quendar
