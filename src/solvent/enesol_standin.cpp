#include "solvent/enesol_standin.hpp"

namespace quendar {

void enesol(const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
