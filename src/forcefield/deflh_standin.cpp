/*
 * Provides a deflh that leaves the array it receives unchanged.
 */
#include "forcefield/deflh_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void deflh(Array<double>& x) {
  (void)x;
}

}  // namespace quendar
