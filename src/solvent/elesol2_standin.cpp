#include "solvent/elesol2_standin.hpp"

namespace quendar {

void elesol2(const double*, double&, double&, double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
