/*
 * Answers a decomposition request with only a note.
 */
#include "single/ncorps_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

// Leaves etot and gr as the caller set them.
void ncorps(Partage&, Array<double, 1>&, Array<double, 1>&, double&, int32_t) {
  note("N-body energy decomposition (nco)");
}

}  // namespace quendar
