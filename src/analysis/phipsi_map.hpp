// The phi/psi map of a replay: the restraint-table coordinates of every frame, a
// two-dimensional histogram over the first two with per-cell sums of the dipole, four
// decomposition energies and the third and fourth coordinates, and at the end its
// basins (steepest ascent on a coarse periodic grid) written to <name>.map.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/decomposition_state.hpp"
#include "state/geometry_state.hpp"
#include "state/options.hpp"
#include "state/topology.hpp"

namespace quendar {

// The grids, over phi bins i and psi bins j with the bounds of the histogram
// settings, from their allocation before the first frame to the basin map.
struct PhiPsiGrids {
  Array<int32_t, 2> phipsi;          // frames per bin
  Array<double, 2> dipole_phipsi;    // sums of the total dipole, e Å
  Array<double, 3> ener_phipsi;      // sums of the polarization, coupling, one-body, solvent energies
  Array<double, 2> ksi1, ksi12, ksi2, ksi22;  // sums of |value 3|, value 3^2, |value 4|, value 4^2
  bool cfirst = true, copen = false;
};

// Allocates and zeroes the grids: bins int(vftor(k,1) vftor(k,3)) .. int(vftor(k,2)
// vftor(k,3)) along coordinate k. Bins per unit that are not positive, and bounds in
// the wrong order, stop the run.
void phipsi_grids(const SolventAnalysisOptions& sopt, PhiPsiGrids& g);

// One frame: the restraint-table values (distances Å, angles and dihedrals degrees,
// other kinds 0) on unit numdata when the replay's log is open, and the frame added
// to the bin of its first two values. A value that has no definition (coincident or
// collinear atoms) prints as 0 and keeps the frame out of the grid.
void mphi(const FileOptions& fopt, const ConstraintOptions& copt, const SolventAnalysisOptions& sopt,
          const RestraintTables& rt, const GeometryState& geo, const DecompositionState& dec, PhiPsiGrids& g,
          const Array<double, 1>& x, int32_t numdata);

// The basins of the grids, written to nom3_loc + ".map"; the grids are released. A
// coarse step below one bin stops the run.
void bassin_map(const SolventAnalysisOptions& sopt, PhiPsiGrids& g, const std::string& nom3_loc);

}  // namespace quendar
