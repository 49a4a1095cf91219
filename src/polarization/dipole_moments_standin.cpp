#include "polarization/dipole_moments_standin.hpp"

namespace quendar {

void dipole_moments(bool, const double*, const double*, double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
