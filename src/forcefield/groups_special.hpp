// Special-group perception: metal sites, oxo-anions, phosphates, ammonium and
// cationic groups, the charge-site list, small molecules with extra sites, the
// closing of the group table and the polarizable groups of the group multipoles.
#pragma once

#include "forcefield/groups_table.hpp"
#include "state/array.hpp"

namespace quendar {

// x: coordinates of the structure, centre i at x(3i-2..3i), Angstrom.
void defgs(const Array<double>& x);

namespace groups {
// The steps of defgs after the cationic nitrogen groups, in their order.
void charge_sites();
void extra_site_molecules(Appender& a, const Array<double>& x);
void close_group_table(int32_t nfings_new, int32_t separator);
void polarizable_groups(Appender& a);
void number_groups();
}  // namespace groups

}  // namespace quendar
