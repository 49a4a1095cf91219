// Long-range assembly of the Ewald terms: excluded pairs, reciprocal gradient, self
// and surface energies.
#pragma once

#include <cstdint>

#include "state/energy_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The closing terms of the Ewald sum after the polarization energy epol of a level:
// eadj from the excluded pairs, the reciprocal gradient (skipped when `skip_rec`, a
// structure with neither polarization nor charges), edir += epol,
// eself = eself0 + eself1 + eadj + esurf. gr: gradient column(s) of the level.
void enefulc(const EnergyOptions& eopt, const StructureState& st, const Topology& top,
             int32_t nagroua, bool skip_rec, const double* x, const double* pm1,
             double* gr, double epol, EnergyState& en);

}  // namespace quendar
