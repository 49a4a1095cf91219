// Box set-up: periodic image table, isolated-system box, bubble and wall, cell counts.
#pragma once

#include "state/array.hpp"
#include "state/partage.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/geometry_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_macro.hpp"
#include "state/opt_trajectory.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// The records the box set-up of a structure reads and writes.
struct BoxView {
  const EnergyOptions& eopt;
  ConstraintOptions& copt;  // the wall radius gets its floor
  const MacroOptions& mopt;
  TrajectoryOptions& topt;  // the rms-distance check is dropped below four atoms
  StructureState& st;
  const ForceFieldState& ff;
  ListState& ls;
  const EnergyState& en;
  GeometryState& geo;
  explicit BoxView(const Themes& t)
      : eopt(t.eopt), copt(t.copt), mopt(t.mopt), topt(t.topt), st(t.st), ff(t.ff), ls(t.ls), en(t.en), geo(t.geo) {}
};

// The first call of a structure: the image table, the box of an isolated system, the
// reference of the rms-distance check, then the cell grids.
void defmur(const BoxView& v, Array<double>& x);

// Cells per axis and cell edges of the atom grid and of the pseudo-particle level
// grids for the box as it is now (after every change of the box).
void cell_grids(const EnergyOptions& eopt, const StructureState& st, const ForceFieldState& ff, ListState& ls);

}  // namespace quendar
