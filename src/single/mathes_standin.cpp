/*
 * Sends note a fixed label; gr and etot are not set.
 */
#include "single/mathes_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void mathes(Partage&, int32_t, Array<double, 1>&, Array<double, 1>&, double&) {
  note("Vibrational analysis (vib)");
}

}  // namespace quendar
