#include "restraints/diatomic_pos_standin.hpp"

namespace quendar {

void diatomic_pos(double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
