// Box that follows the pressure by a fixed-step feedback: before each inner drift the
// three box lengths move by one small increment towards the target pressure.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/dynamics_state.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_dynamics.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_macro.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Length increment (Å) for a pressure deviation |P0 - P| (atm): 1e-6 at 100 and
// above, 1e-7 from 10, 1e-8 below; positive when the pressure is at or above the
// target (the box grows), negative below it.
double vbox_increment(double press, double target);

// One update: every box length grows by the increment, the positions follow by the
// factor xcor = (L + delta)/L of the coming inner drift (the cube root of the volume
// ratio, which is that factor for a cube), xcor_part = 1 + niter (xcor - 1) is the
// factor of a whole middle step; the image translations, the Ewald tables (with the
// volume factors) and the cell grids follow the new lengths.
void optimize_vbox(int32_t out, const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                   const CheckedSettings& chk, const DynaStatistics& ds, RunState& run, StructureState& st,
                   const ForceFieldState& ff, ListState& ls, EwaldState& ew, double& xcor, double& xcor_part);

}  // namespace quendar
