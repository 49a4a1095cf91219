// Massless extra sites: the centre and quadrupole sites of O2, the centre of N2 and
// the M site of four-site waters. Their positions follow the atoms, their gradient
// (kcal/mol/Å) is handed to the atoms by the chain rule, their momenta stay zero.
// Arrays hold three values per particle, particle i at places 3i-3..3i-1.
#pragma once

#include "state/groups.hpp"

namespace quendar {

void diatomic_pos(const GroupState& grp, double* x);
void diatomic_force(const GroupState& grp, const double* x, double* gr);
void diatomic_vit(const GroupState& grp, double* pt);
// Whether diatomic_vit sets any momentum (the structure has such sites).
bool moves_extra_site_momenta(const GroupState& grp);

}  // namespace quendar
