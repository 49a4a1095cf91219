/*
 * Holds a one-argument overload of readlh that leaves all state unchanged.
 */
#include "forcefield/readlh_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void readlh(bool cextract) {
  (void)cextract;
}

}  // namespace quendar
