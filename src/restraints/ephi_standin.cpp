#include "restraints/ephi_standin.hpp"

namespace quendar {

void ephi(const double*, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
