// Bond constraints of the RATTLE solver: which distances are held (rigid distance
// restraints, bonds to hydrogen, bonds of type-102 atoms, H-X-H closures, rigid
// waters, O2 and N2 bonds), at which squared length (Å²), the per-atom lists, the
// thermostat groups, the degrees of freedom and the solver groups.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// Builds the constraints of a structure from the start coordinates x, which it
// changes: hydrogens and partners of type-102 atoms are pushed onto their
// reference bond length, waters rebuilt with the model geometry.
void defrat_new(ConstraintOptions& copt, ConstraintState& cs, StructureState& st,
                GroupState& grp, const Topology& top, const BondedParameters& bp,
                HbondParameters& hp, const EnergyOptions& eopt, const RestraintTables& rt,
                Array<double>& x);

// Solver groups: the connected components of the constraints of local_rat, so
// that no particle belongs to two groups; bond_list(., g) lists the constraints of
// group g in local_rat order.
void define_group_rat(const ConstraintOptions& copt, ConstraintState& cs);

}  // namespace quendar
