#include "nonbonded/enevdwc_standin.hpp"

namespace quendar {

void enevdwc(const double*, double&, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
