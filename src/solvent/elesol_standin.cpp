#include "solvent/elesol_standin.hpp"

namespace quendar {

void elesol(bool, const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
