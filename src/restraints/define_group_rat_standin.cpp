#include "restraints/define_group_rat_standin.hpp"

namespace quendar {

void define_group_rat() {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
