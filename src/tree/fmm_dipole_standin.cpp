#include "tree/fmm_dipole_standin.hpp"

namespace quendar {

void fmm_dipole(const double*, const double*, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
