#include "ewald/musurf_standin.hpp"

namespace quendar {

void musurf(const double*, const double*, double*) {
  // The surface term is not built yet: it adds nothing (it vanishes without a box).
}

}  // namespace quendar
