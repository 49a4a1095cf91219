// Field of the solute's fixed charges at the polarizable pseudo-particle sites (e/Å²,
// no Coulomb factor): the scaled charges of the listed atoms, switched at a cut-off;
// the charged sites, once per periodic image near the solute, switched by the
// distance to the nearest solute atom; and the damping correction of the nearest
// charged-site atoms. Leaves after each site's pairs the record of its images.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// cflag: the list part is the short-range part of the split (cut at min(cmes(16),
// rpol1)); else the whole solvent range. eelec: 3 per site, element 1 at [0].
void electric_field_pp(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
                       const CheckedSettings& chk, const GroupState& grp, ListState& ls, bool cflag,
                       const double* x, double* eelec);

// Both fields of the two-level split in one pass: the short-range field into eelec,
// the full field into eelec2.
void electric_field_pp2(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
                        const CheckedSettings& chk, const GroupState& grp, ListState& ls, const double* x,
                        double* eelec, double* eelec2);

}  // namespace quendar
