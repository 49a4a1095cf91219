/*
 * Gives note a fixed label and touches neither argument.
 */
#include "single/entrop_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void entrop(Partage&, Array<double, 1>&) {
  note("Entropy covariance data (ent)");
}

}  // namespace quendar
