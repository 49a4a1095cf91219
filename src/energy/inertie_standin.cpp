#include "energy/inertie_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void inertie(bool cflag, int32_t ninit, int32_t nfin, int32_t nsize, Array<double>& cmatom, Array<double>& x) {
  (void)cflag; (void)ninit; (void)nfin; (void)nsize; (void)cmatom; (void)x;
}

}  // namespace quendar
