// Box set-up: periodic image table, isolated-system box, bubble and wall, cell counts.
#pragma once

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/energy_state.hpp"
#include "state/geometry_state.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// cflag: the first call of a structure (image table, box of an isolated system, the
// reference of the rms-distance check); every call sizes the cell grids.
void defmur(Options& opt, StructureState& st, const ForceFieldState& ff, ListState& ls,
            const EnergyState& en, GeometryState& geo, bool cflag, Array<double>& x);

}  // namespace quendar
