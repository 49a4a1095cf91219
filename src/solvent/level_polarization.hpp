// Higher pseudo-particle levels: an 18-6 contact term between particles of one level,
// cut off smoothly at the level's pair range, and the linear polarization of each
// particle by the field of the solute's charged sites, switched on only inside its
// level's shell around the solute (distance to the nearest heavy solute atom).
// Polarization energy -1/2 alpha pval^2 |E|^2 (e²/Å, the caller applies the Coulomb
// factor), gradients in kcal/(mol Å).
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_accel.hpp"
#include "state/opt_energy.hpp"
#include "state/polarization_state.hpp"
#include "state/run_state.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Centroids and radii of the top-level cells of the heavy atoms (cells 1..K of the
// table left by the base-level list builder); an empty cell has a negative radius.
struct AtomCells {
  std::vector<double> cx, cy, cz, rmax;
};
AtomCells atom_cells(const SolventState& sv, const double* x);

// Nearest heavy (non-hydrogen) solute atom of point p, no periodic images: a brute
// scan of the atoms, or, with cells, the scan of the cells whose bound reaches the
// nearest centroid's. Of equal distances the first scanned wins. a = 0 and
// d = sqrt(largest double) when there is none.
// margin (Å) widens the cell bound.
void nearest_heavy_atom(const StructureState& st, const SolventState& sv, const AtomCells* cells,
                        const double* x, const double p[3], int32_t& a, double& d, double margin = 0.1);

// One energy evaluation of every higher level: esol receives the contact energy,
// epol the polarization energy; pm the dipoles alpha pval E and the level's field
// vector (e, or e2 with the split) the switched fields; gr the atoms' gradients (per-
// thread columns), gr1 the particles' own gradients (assigned).
void enepart(const EnergyOptions& eopt, RunState& run, const ForceFieldState& ff, StructureState& st,
             const GroupState& grp, const ListState& ls, SolventState& sv, PolarizationState& pol, const double* x,
             double* pm, double& esol, double& epol, double* gr, double* gr1);

// The set-up of a structure's pseudo-particle levels, run once before its
// evaluations: the factor of the level polarization energy (with the Coulomb factor
// when the boost leaves the solvation term out).
void enepart_setup(const AccelOptions& amdopt, SolventState& sv);

// The two-buffer form: every gradient, the particles' own included, is added to the
// thread's columns of both gr1 and gr2; the switched field goes to e2; the search
// states are -1 (outside), +1 (core) and 0 (near a switching zone).
void enepart2(const EnergyOptions& eopt, RunState& run, const ForceFieldState& ff, StructureState& st,
              const GroupState& grp, const ListState& ls, SolventState& sv, PolarizationState& pol,
              const double* x, double* pm, double& esol, double& epol, double* gr1, double* gr2);

}  // namespace quendar
