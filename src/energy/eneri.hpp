// The energy entry points of the record's own workspace, steered by the level flags
// of the run record (ccorre0, ccorre1, cgrad_only, cdyn), for the callers not yet
// written over the engine call (energy/engine.hpp).
#pragma once

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// One energy of the coordinates x: the fast level gr0 and, as the level flags
// ccorre0/ccorre1 ask, levels 1 and 2; the totals, and gr0 + gr1 + gr2 in gr unless
// inside dynamics (cdyn). Clears ccorre0 and ccorre1.
void eneri(Partage& p, Array<double>& x, double& etot, Array<double>& gr);

// Contiguous copies of the coordinates of the charge sites and charged sites.
void duplicate_vector(StructureArrays& arr, const ForceFieldState& ff, GroupState& grp,
                      const Array<double>& x);

// Complete energy and gradient of the current coordinates: with cflag the fresh
// start (per-structure preparation, array resets, list rebuild) and every level,
// then the levels as eneri; outside dynamics whatever cdyn says.
void inite(Partage& p, bool cflag, Array<double>& x, Array<double>& gr, double& etot);

}  // namespace quendar
