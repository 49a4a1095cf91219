/*
 * Accepts the four arrays unread and only hands a label to note.
 */
#include "analysis/poten_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void poten(Array<double, 1>&, Array<double, 1>&, Array<double, 1>&, Array<double, 1>&) {
  note("Electrostatic potential (poten)");
}

}  // namespace quendar
