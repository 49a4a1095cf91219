/*
 * Hands a fixed label to note; no argument is read.
 */
#include "single/congra_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void congra(Partage&, Array<double, 1>&, Array<double, 1>&, double&) {
  note("Geometry optimisation (opt)");
}

}  // namespace quendar
