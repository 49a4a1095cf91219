/*
 * Reports a fixed label through note, leaving xd and etot alone.
 */
#include "single/mainrel_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void mainrel(Partage&, Array<double, 1>&, double&) {
  note("Relaxation (rel)");
}

}  // namespace quendar
