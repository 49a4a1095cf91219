#include "nonbonded/enedis_fmm_standin.hpp"

namespace quendar {

void enedis_fmm(const double*, double&, double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
