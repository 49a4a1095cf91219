/*
 * Probes unit numbers upwards without reserving one: open it before asking again.
 */
#include "driver/nficout_standin.hpp"

#include "io/units.hpp"

namespace quendar {
void nficout(int32_t ninit, int32_t& nfinal) {
  nfinal = ninit;
  while (io::is_open(nfinal)) ++nfinal;
}
}  // namespace quendar
