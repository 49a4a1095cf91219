/*
 * Provides a defgs that leaves the array it receives unchanged.
 */
#include "forcefield/defgs_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void defgs(Array<double>& x) {
  (void)x;
}

}  // namespace quendar
