// Dynamics of the induced dipoles: the predictor that extrapolates the dipole-field
// vector of a level from its values at the previous steps, so that the solver
// starts close to its answer, and the kick of the extended-Lagrangian dipoles.
#pragma once

#include <cstdint>

#include "polarization/long_range_field.hpp"
#include "state/dynamics_state.hpp"
#include "state/fmm_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "polarization/dipole_solver.hpp"
#include "state/opt_dipole.hpp"
#include "state/polarization_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"
#include "state/tree_state.hpp"
#include "state/energy_state.hpp"

namespace quendar {

// Stores the current values of the site vector pv (case 1: the short-level p2,
// depth nmaxdev; case 2: the full-level p2c, depth 2) and, once the history holds
// its depth, overwrites pv by the extrapolation to the next step; dt is the step
// of the case (fs).
void memp(const DipoleOptions& dopt, const ForceFieldState& ff, const ListState& ls, const StructureState& st,
          RunState& run, PolarizationState& pol, DipoleDynamics& dd, int32_t ncas, double* pv, double dt);

// Kick of the dipole momenta p1v over dt (fs) by the generalized force on the
// dipoles: fixed-charge field plus dipole field minus the restoring field of the
// saturating law.
void pvmu(const ForceFieldState& ff, const ListState& ls, const StructureState& st, PolarizationState& pol,
          double dt);

// Field pm2 of the propagated dipoles pm1 at every polarizable site (full range, no
// iteration), in place of the self-consistent solve during extended-Lagrangian
// dynamics.
void mucp(const LongRangeField& field, const SolverView& v, const double* x, const double* pm1, double* pm2);

}  // namespace quendar
