#include "groupmultipole/coulomb_fmm_new_standin.hpp"

namespace quendar {

void coulomb_fmm_new(const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
