// Field of the induced dipoles at the polarizable sites over the full range, by the
// long-range method of the structure.
#pragma once

#include <cstdint>

#include "polarization/dipole_field.hpp"
#include "state/fmm_state.hpp"
#include "state/tree_state.hpp"
#include "state/energy_state.hpp"

namespace quendar {

// modlong 1: all pairs. modlong 3: real-space dipole field (its product with the
// dipoles in epij), excluded-pair correction, reciprocal field of the charges and
// dipoles (also stored in prec, when given) and the dipole self-field fmg2 p. pm2 is
// accumulated; other methods add nothing here.
void mufull(const EnergyOptions& eopt, const ForceFieldState& ff,
            const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
            const PolarizationState& pol, const EwaldState& ew, int32_t ndebut, int32_t nfin, const double* x,
            int32_t ndopt, int64_t* ntemp, double* dtemp, const double* pm1, double* pm2, double* prec,
            double& epij, TreeState& tr, FmmState& fs);

// The Ewald part of mufull: the field of the dipoles pm1 of the sites ndebut..nfin
// and the periodic field of the charges that the fixed field leaves out.
void mufull_ewald(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                  const Topology& top, const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t ndebut,
                  int32_t nfin, const double* x, const double* pm1, double* pm2, double* prec,
                  double& epij);

}  // namespace quendar
