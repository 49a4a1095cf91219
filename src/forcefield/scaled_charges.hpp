// Scaled solute charges facing the pseudo-particle solvent and the unscaled group
// shares of the ionic sites, with the charge balance of every molecule.
#pragma once

#include <cstdint>

#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/opt_alchemy.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Fills qs and qelec. nsign 1: initial state, -1: final state of an alchemical
// transformation.
void defqs(const EnergyOptions& eopt, const AlchemyOptions& aopt, const StructureCounts& cnt, StructureArrays& arr,
           const PairTables& pt, const GroupState& grp, const Topology& top, int32_t nsign);

}  // namespace quendar
