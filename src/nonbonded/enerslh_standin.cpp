#include "nonbonded/enerslh_standin.hpp"

namespace quendar {

void enerslh(const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
