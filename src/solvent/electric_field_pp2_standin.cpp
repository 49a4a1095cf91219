#include "solvent/electric_field_pp2_standin.hpp"

namespace quendar {

void electric_field_pp2(const double*, double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
