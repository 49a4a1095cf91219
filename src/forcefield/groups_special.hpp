// Special-group perception: metal sites, oxo-anions, phosphates, ammonium and
// cationic groups, the charge-site list, small molecules with extra sites, the
// closing of the group table and the polarizable groups of the group multipoles.
#pragma once

#include "forcefield/groups_table.hpp"
#include "state/array.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/opt_replica.hpp"

namespace quendar {

// x: coordinates of the structure, centre i at x(3i-2..3i), Angstrom. Appends the
// special kinds after the hydrogen-bond groups, closes the group table and fills
// the charge-site list; the charge sites' charges (with c_rep_qq_zero) and the
// degrees of freedom of the extra sites change in st.
void defgs(const FileOptions& fopt, const EnergyOptions& eopt, const ReplicaOptions& repopt,
           const AlchemyOptions& aopt, StructureState& st, const Topology& top, const SpecialTypes& sp, GroupState& grp,
           const Array<double>& x);

namespace groups {
// The steps of defgs after the cationic nitrogen groups, in their order.
void charge_sites(const Perception& c, const ReplicaOptions& repopt, StructureState& st);
void extra_site_molecules(const Perception& c, const EnergyOptions& eopt, StructureState& st, Appender& a,
                          const Array<double>& x);
void close_group_table(const Perception& c, int32_t nfings_new, int32_t separator);
void polarizable_groups(const Perception& c, Appender& a);
void number_groups(const Perception& c, const EnergyOptions& eopt);
}  // namespace groups

}  // namespace quendar
