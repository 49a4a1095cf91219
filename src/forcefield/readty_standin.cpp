/*
 * Accepts the extract flag and returns without changing any state.
 */
#include "forcefield/readty_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void readty(bool cextract) {
  (void)cextract;
}

}  // namespace quendar
