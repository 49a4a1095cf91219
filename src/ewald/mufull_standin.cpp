#include "ewald/mufull_standin.hpp"

#include "groupmultipole/group_multipole.hpp"
#include "polarization/dipole_field.hpp"

namespace quendar {

void mufull(const Partage& p, int32_t ndebut, int32_t nfin, const double* x, int32_t ndopt,
            int64_t* ntemp, double* dtemp, const double* pm1, double* pm2, double*, double&) {
  // The direct method is the all-pairs sum, method 4 the group multipoles; the other
  // methods are not built yet and add nothing.
  if (p.modlong == 1) mind2(ndebut, nfin, x, ndopt, ntemp, dtemp, pm1, pm2);
  if (p.modlong == 4) dipole_fmm_new(p, p, p, p, p, p, p, p, x, pm1, pm2);
}

}  // namespace quendar
