/*
 * Reports the call through note, leaving coordinates, gradient and energy untouched.
 */
#include "energy/inite_standin.hpp"

#include "driver/standin_note.hpp"

namespace quendar {

void inite(bool, Array<double, 1>&, Array<double, 1>&, double&) {
  note("Energy and gradient (inite)");
}

}  // namespace quendar
