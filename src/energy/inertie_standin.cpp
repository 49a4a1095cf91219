#include "energy/inertie_standin.hpp"

namespace quendar {

void inertie(bool, int32_t, int32_t, int32_t, Array<double, 1>&, Array<double, 1>&) {
  // Without the structure there are no masses.
}

}  // namespace quendar
