#include "nonbonded/erepd_standin.hpp"

namespace quendar {

void erepd(const double*, double&, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
