#include "ewald/enefulc_standin.hpp"

namespace quendar {

void enefulc(const double*, const double*, double*, double&) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
