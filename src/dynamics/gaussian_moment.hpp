// Two-moment Gaussian thermostat: two thermostat variables drive the first two
// moments of the kinetic energy K to their canonical values (<2K> = N_f kT and
// <4K^2/(N_f + 2)> = N_f (kT)^2); the half-step is a Suzuki-Yoshida factorisation
// in which every sub-step solves the K^2 coupling for the velocity scale exactly.
#pragma once

#include <cstdint>

#include "state/dynamics_state.hpp"
#include "state/opt_dynamics.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Half a thermostat step of s1, s2, ps1, ps2 and one common scaling of the momenta
// of all ntot_part particles. coef converts mass velocity^2 to kcal/mol. Stops the
// run when the K^2 coupling of a sub-step has no real solution.
void yoshida2(const DynamicsOptions& dyopt, const StructureState& st, RunState& run, ThermostatState& th,
              ThermostatWork& cache, double coef, double* pt, const double* dmatom);

}  // namespace quendar
