/*
 * Holds a one-argument overload of readtc that leaves all state unchanged.
 */
#include "forcefield/readtc_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void readtc(bool cextract) {
  (void)cextract;
}

}  // namespace quendar
