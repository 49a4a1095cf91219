#include "solvent/enesol2_standin.hpp"

namespace quendar {

void enesol2(const double*, double&, double&, double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
