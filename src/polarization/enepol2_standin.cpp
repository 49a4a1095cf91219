#include "polarization/enepol2_standin.hpp"

namespace quendar {

void enepol2(const double*, const double*, const double*, const double*, double&, double&, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
