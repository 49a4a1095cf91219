#include "ewald/enesurf_standin.hpp"

namespace quendar {

void enesurf(const double*, const double*, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
