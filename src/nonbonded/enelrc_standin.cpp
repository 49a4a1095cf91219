#include "nonbonded/enelrc_standin.hpp"

namespace quendar {

void enelrc(double&, double&) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
