#include "groupmultipole/eneri_fmm_new_standin.hpp"

namespace quendar {

void eneri_fmm_new(const double*, const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
