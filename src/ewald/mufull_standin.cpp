#include "ewald/mufull_standin.hpp"

namespace quendar {

void mufull(const EnergyOptions& eopt, const RunState& run, const ForceFieldState& ff,
            const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
            const PolarizationState& pol, int32_t ndebut, int32_t nfin, const double* x, int32_t ndopt,
            int64_t* ntemp, double* dtemp, const double* pm1, double* pm2, double*, double&) {
  // The direct method is the all-pairs sum; the other methods are not built yet and add nothing.
  if (chk.modlong == 1) mind2(eopt, run, ff, st, top, chk, ls, pol, ndebut, nfin, x, ndopt, ntemp, dtemp, pm1, pm2);
}

}  // namespace quendar
