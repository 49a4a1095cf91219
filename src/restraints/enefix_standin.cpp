#include "restraints/enefix_standin.hpp"

namespace quendar {

void enefix(const double*, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
