#include "energy/system_dipole_standin.hpp"

namespace quendar {

void system_dipole(bool, Array<double, 1>&, Array<double, 1>&) {
  // Without the energy engine there are no charges to sum.
}

}  // namespace quendar
