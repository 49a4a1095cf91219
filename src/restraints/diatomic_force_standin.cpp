#include "restraints/diatomic_force_standin.hpp"

namespace quendar {

void diatomic_force(const double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
