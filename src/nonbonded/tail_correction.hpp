// Long-range (tail) correction of the dispersion of a periodic box.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// elrc = (2π/3V)·Σ_ab Na·Nb·c_ab/rc³ over the ordered pairs of types present (the
// classic form uses the tail of the 12-6 potential), viriel = -3·elrc. A structure
// without atoms leaves both as passed in.
void enelrc(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
            double& elrc, double& viriel);

}  // namespace quendar
