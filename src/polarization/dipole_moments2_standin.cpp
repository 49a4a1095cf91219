#include "polarization/dipole_moments2_standin.hpp"

namespace quendar {

void dipole_moments2(const double*, const double*, double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
