#include "polarization/electric_field_full_standin.hpp"

namespace quendar {

void electric_field_full(const double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
