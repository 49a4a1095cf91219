/*
 * Passes a fixed title to note when accumulating; computes no energies.
 */
#include "single/pair_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void pair(Partage&, bool cflag, Array<double, 1>&, Array<double, 1>&, Array<double, 1>&) {
  if (!cflag) note("Residue-pair energies");
}

}  // namespace quendar
