#include "polarization/electric_field_standin.hpp"

namespace quendar {

void electric_field(bool, const double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
