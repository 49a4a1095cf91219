// Field of the fixed charges at the polarizable atoms: the full range (all pairs
// without images for the direct method) and the short range of the two-level split,
// both with the exponential damping correction of near charges.
#pragma once

#include "polarization/field_rows.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/polarization_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Short-range field over the charge-field list, switched to zero at rswap; the
// damping correction is computed (cflag) or taken from esc.
void electric_field(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
                    const StructureState& st, const CheckedSettings& chk, const ListState& ls,
                    PolarizationState& pol, bool cflag, const double* x, double* eelec);
// All-pairs field without periodic images.
void electric2(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
               const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
               PolarizationState& pol, const double* x, double* eelec);

}  // namespace quendar
