#include "restraints/axe_fix_standin.hpp"

namespace quendar {

void axe_fix(const double*, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
