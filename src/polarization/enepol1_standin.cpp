#include "polarization/enepol1_standin.hpp"

namespace quendar {

void enepol1(const double*, const double*, const double*, const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
