// Field of the alchemical charges, added to (cvalue +1) or removed from (cvalue -1) a
// fixed-charge field vector: at the polarizable atoms the damped field of the field
// charges qe of the charged sites, at the base-level pseudo-particles the switched
// field of the solvent-model charges qs of all sites plus the field of the ion sites, seen
// from each periodic image of the pseudo-particle near the solute and switched by its
// distance to the solute. Fields in e/Å², no Coulomb factor.
#pragma once

#include "state/alchemy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// `cflag` rebuilds the table of the sites' images seen by the pseudo-particles; `x`
// holds three coordinates per particle, `eelec` three field components per site.
void champe(const AlchemyOptions& aopt, const EnergyOptions& eopt, const StructureState& st, const Topology& top,
            const CheckedSettings& chk, const ForceFieldState& ff, const GroupState& grp, const ListState& ls, RunState& run,
            AlchemyState& al, bool cflag, double cvalue, const double* x, double* eelec);

}  // namespace quendar
