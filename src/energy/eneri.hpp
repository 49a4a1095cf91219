// The energy driver and the energy entry point.
#pragma once

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// One energy of the coordinates x: zeroes every component, computes the fast level
// gr0 and, as the level flags ccorre0/ccorre1 ask, levels 1 and 2; forms the totals,
// returns gr0 + gr1 + gr2 in gr unless inside dynamics, and stops on a NaN total of
// the intramolecular terms.
void eneri(Partage& p, Array<double>& x, double& etot, Array<double>& gr);

// Contiguous copies of the coordinates of the charge sites and charged sites.
void duplicate_vector(StructureArrays& arr, const ForceFieldState& ff, GroupState& grp,
                      const Array<double>& x);

// Complete energy and gradient of the current coordinates: per-structure
// preparation, array resets, level flags, list rebuild, then eneri.
void inite(Partage& p, bool cflag, Array<double>& x, Array<double>& gr, double& etot);

}  // namespace quendar
