// Hydrogen-bond group perception: donors and acceptors found from the atom types
// and the bonded topology, appended to the group table kind after kind.
#pragma once

#include "forcefield/groups_table.hpp"
#include "state/array.hpp"
#include "state/opt_files.hpp"

namespace quendar {

// x: coordinates of the structure, atom i at x(3i-2..3i), Angstrom. Fills the
// hydrogen-bond kinds of the group table (after the waters of the structure reader),
// the hydrogen counts per donor type and the alchemical marks of the groups.
void deflh(const FileOptions& fopt, const AlchemyOptions& aopt, const StructureState& st, const Topology& top,
           const SpecialTypes& sp, GroupState& grp, const Array<double>& x);

namespace groups {
// Cross-kind completion of the hydrogen-bond rows, run at the end of deflh.
void complete_hbond_groups(const Perception& c);
}  // namespace groups

}  // namespace quendar
