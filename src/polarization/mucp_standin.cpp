#include "polarization/mucp_standin.hpp"

namespace quendar {

void mucp(const double*, double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
