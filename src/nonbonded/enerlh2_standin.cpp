#include "nonbonded/enerlh2_standin.hpp"

namespace quendar {

void enerlh2(const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
