// Nosé-Hoover chain of the higher pseudo-particle levels: the chain qt_p, xt_p, vt_p,
// gt_p is driven by the kinetic energy of all particles against ndfc_p kT and scales
// the momenta of the particles beyond natc only; the net momentum of the particles
// 1..natc and of those beyond natc is then removed, set by set.
#pragma once

#include "state/dynamics_state.hpp"
#include "state/opt_dynamics.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Half-step of the chain over the step dt (fs); coef converts mass velocity^2 to
// kcal/mol.
void nhct_p(const DynamicsOptions& dyopt, const StructureState& st, ThermostatState& th, double coef, double* pt,
            double dt);

}  // namespace quendar
