// Nearest solute atom of every higher-level pseudo-particle and its place in its
// level's shell: the exact distance near a shell boundary, otherwise a margin counter
// (in units of twice the mean move between list updates; positive inside, negative
// outside). Small solutes by brute force, large ones through nested cubic grids.
#pragma once

#include "state/dyna_output.hpp"
#include "state/forcefield_state.hpp"
#include "state/opt_energy.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// rsmooth: width (Å) of the smoothing zone of each level.
void cel_part(const EnergyOptions& eopt, const ForceFieldState& ff, const DynaOutput& dyn, StructureState& st,
              SolventState& sv, const double* x, double rsmooth);

}  // namespace quendar
