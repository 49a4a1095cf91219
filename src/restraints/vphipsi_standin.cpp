/*
 * Passes a fixed label to note and leaves x and etot unchanged.
 */
#include "restraints/vphipsi_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void vphipsi(bool, bool, Array<double, 1>&, double&) {
  note("Torsion restraints and their energy map (vphipsi)");
}

}  // namespace quendar
