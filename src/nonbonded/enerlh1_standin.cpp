#include "nonbonded/enerlh1_standin.hpp"

namespace quendar {

void enerlh1(const double*, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
