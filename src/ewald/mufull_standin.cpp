#include "ewald/mufull_standin.hpp"

#include "polarization/dipole_field.hpp"

namespace quendar {

void mufull(const CheckedSettings& chk, int32_t ndebut, int32_t nfin, const double* x, int32_t ndopt,
            int64_t* ntemp, double* dtemp, const double* pm1, double* pm2, double*, double&) {
  // The direct method is the all-pairs sum; the other methods are not built yet and add nothing.
  if (chk.modlong == 1) mind2(ndebut, nfin, x, ndopt, ntemp, dtemp, pm1, pm2);
}

}  // namespace quendar
