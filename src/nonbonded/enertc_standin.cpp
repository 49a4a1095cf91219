#include "nonbonded/enertc_standin.hpp"

namespace quendar {

void enertc(const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
