/*
 * Passes a fixed label to note and ignores its three arguments.
 */
#include "analysis/catsol_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void catsol(bool, Array<double, 1>&, Array<double, 1>&) {
  note("Counter-ion placement (catsol)");
}

}  // namespace quendar
