#include "ewald/qreal_standin.hpp"

namespace quendar {

void qreal(const double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
