#include "groupmultipole/electric_field_fmm_new_standin.hpp"

namespace quendar {

void electric_field_fmm_new(const double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
