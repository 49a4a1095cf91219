#include "ewald/eneperc_standin.hpp"

namespace quendar {

void eneperc(const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
