#include "dynamics/wellinit_standin.hpp"

namespace quendar {

void wellinit(double) {
  // No random streams exist yet; nothing draws from them.
}

}  // namespace quendar
