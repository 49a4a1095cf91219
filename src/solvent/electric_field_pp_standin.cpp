#include "solvent/electric_field_pp_standin.hpp"

namespace quendar {

void electric_field_pp(bool, const double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
