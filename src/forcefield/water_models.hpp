// Built-in all-atom water models selected by the keyword cmodlh.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// The model's charges and polarizabilities on every atom of type 10 (water oxygen)
// or 21 (water hydrogen); cffm_water tells whether the model set them. A structure
// with waters and no known model is refused.
void deft3p(const EnergyOptions& eopt, const StructureCounts& cnt, StructureArrays& arr, HbondParameters& hp);

// The water-pair damping exponent of the polarizable models, when the structure has
// water groups.
void water_pair_damping(const EnergyOptions& eopt, const GroupState& grp, PairTables& pt);

// The model's O-H length (Å) and H-O-H angle (rad); sets the intramolecular constants
// st2, sb1, sb where the model defines them. Unknown keyword: nothing is assigned.
void parwat(const EnergyOptions& eopt, HbondParameters& hp, double& rt0, double& thet0);

}  // namespace quendar
