/*
 * Issues a note and computes no profile.
 */
#include "freeenergy/wham_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

// No argument is read; the arrays return unchanged.
void wham(bool, Array<double, 1>&, int32_t, Array<double, 2>&, Array<double, 2>&) {
  note("WHAM analysis (wham)");
}

}  // namespace quendar
