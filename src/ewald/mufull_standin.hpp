// Stand-in until the term is built. Long-range or full-range field of the induced
// dipoles by the long-range method; only the direct all-pairs method is served.
#pragma once

#include <cstdint>

#include "polarization/dipole_field.hpp"

namespace quendar {

void mufull(const EnergyOptions& eopt, const RunState& run, const ForceFieldState& ff,
            const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
            const PolarizationState& pol, int32_t ndebut, int32_t nfin, const double* x, int32_t ndopt,
            int64_t* ntemp, double* dtemp, const double* pm1, double* pm2, double* prec, double& epij);

}  // namespace quendar
