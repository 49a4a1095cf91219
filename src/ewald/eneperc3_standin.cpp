#include "ewald/eneperc3_standin.hpp"

namespace quendar {

void eneperc3(const double*, double&, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
