/*
 * Sets numloc to 0, so the caller sees no angle entry.
 */
#include "forcefield/readkt_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void readkt(int32_t& numloc, bool cextract) {
  (void)cextract;
  numloc = 0;
}

}  // namespace quendar
