#include "restraints/defrat_new_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void defrat_new(Array<double>& x) {
  (void)x;
  partage.crattle = false;
}

}  // namespace quendar
