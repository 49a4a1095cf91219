// Non-electrostatic energy among the base-level pseudo-particles: a switched 12-3 pair
// law E(r) = eps (a^12 - 4 a^3), a = r0/r, and the mesoscopic surface term
// smeso1 surfm1^2 + smeso2 surfm2^2 of every pseudo-particle, whose occupations are
// smoothed counts of its pseudo-particle neighbours (kcal/mol, gradients in kcal/(mol Å)).
#pragma once

#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/run_state.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// One level: without the split the energy, gradient and virial; with the split (clim1)
// only the gradient of the short-level part (pair law cut at min(r1sol, rpol1) and the
// first-shell surface term). gr: the level array, the centres' gradients are added.
void enesol(const EnergyOptions& eopt, const RunState& run, const ForceFieldState& ff, const StructureState& st,
            const ListState& ls, const SolventState& sv, const double* x, double& esol, double& virt, double* gr);

// Two levels: energy and virial of the full evaluation, the short-level gradient into
// gr1 and full minus short into gr2.
void enesol2(const EnergyOptions& eopt, const RunState& run, const ForceFieldState& ff, const StructureState& st,
             const ListState& ls, const SolventState& sv, const double* x, double& esol, double& virt, double* gr1,
             double* gr2);

}  // namespace quendar
