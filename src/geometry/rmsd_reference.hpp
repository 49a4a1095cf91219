// RMSD (Å) of the selected atoms to the reference structure after superposition:
// principal inertia frames, the best signed order of the three axes, then the fit of
// three rotation angles and a translation.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/geometry_state.hpp"
#include "state/lists_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Superposes the selected atoms of xd (carms, arr.natrms of them) on the reference xirms
// and returns their RMSD, sqrt(sum of squared deviations / natrms), in Å. With cflag
// the selected atoms' coordinates in the principal frame (after the axis order chosen)
// and their squares are added to xave (rank 1, entry 2(j-1)+r for coordinate j, row
// r = 1 the sum and 2 the sum of squares). With move every centre 1..natc of xd ends
// in the frame of the reference; otherwise xd is not changed. The shared inertia
// frame (the box's centre and axes, the orientation memory of geo) is left as it was.
// A selection count that differs from natrms, a selection of fewer than 3 atoms, and
// a refined RMSD that falls below the line-minimised one stop the run.
double rmsdyn(const StructureCounts& cnt, const StructureArrays& arr, const ListState& ls, const GeometryState& geo,
              bool cflag, bool move, Array<double, 1>& xd, Array<double>& xave);

// Of the 48 signed orders of the axes of atoms ninit..nfin of x2, the one closest to
// x1 (weighted sum of squared deviations; ties keep the earlier one, the identity
// first) is applied to x2 in place, and with move to every centre 1..natc of xd.
// Returns sqrt(smallest sum / (nfin - ninit + 1)).
double optref(int32_t ninit, int32_t nfin, const Array<double, 1>& weight, const Array<double, 1>& x1,
              Array<double, 1>& x2, bool move, int32_t natc, Array<double, 1>& xd);

}  // namespace quendar
