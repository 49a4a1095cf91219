// The shared simulation state `partage`.
//
// One global record holds the options, counts, per-particle arrays, topology,
// group tables, lists, fields, energies and run state. It is assembled from themed
// records, one per subsystem that fills it, so that every field reads
// partage.<name> while each part is declared beside the others of its theme.
// A test resets the whole record with `partage = Partage{}` or one theme with
// reset<Theme>().
#pragma once

#include "state/dyna_output.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/geometry_state.hpp"
#include "state/global_vars.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/manybody_state.hpp"
#include "state/nonbonded_state.hpp"
#include "state/options.hpp"
#include "state/polarization_state.hpp"
#include "state/restraint_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

struct Partage : Options,
                 RunState,
                 StructureState,
                 DipoleArrays,
                 GroupMultipoleArrays,
                 Topology,
                 RestraintTables,
                 ConstraintState,
                 RestraintRun,
                 CheckedSettings,
                 ForceFieldState,
                 GroupState,
                 ListState,
                 EnergyState,
                 NonbondedState,
                 ManyBodyState,
                 PolarizationState,
                 GeometryState,
                 GlobalVars,
                 DynaOutput {
  // Resets one theme of the record to its defaults.
  template <class Theme>
  void reset() {
    static_cast<Theme&>(*this) = Theme{};
  }
};

inline Partage partage;

}  // namespace quendar
