#include "nonbonded/enevdwc2_standin.hpp"

namespace quendar {

void enevdwc2(const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
