#include "solvent/enepart_standin.hpp"

namespace quendar {

void enepart(const double*, const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
