#include "ewald/enepere_standin.hpp"

namespace quendar {

void enepere(const double*, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
