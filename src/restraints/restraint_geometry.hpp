// Geometry shared by the restraint set-up and the restraint terms: the unsigned
// torsion angle with its conventional sign, and the molecules of the
// droplet-centre restraints.
#pragma once

#include "state/partage.hpp"

namespace quendar {

// Angle between the planes a-b-c and b-c-d, radians in [0, pi], and the sign of
// ((b - a) x (c - b)) . (d - c) (+1 or -1; -1 when it is 0).
void torsion_angle(const double* a, const double* b, const double* c, const double* d,
                   double& phi, double& sign);

// Molecules of the droplet-centre entries: the molecule of the restrained atom, or
// the first two molecules whose first atom has a segment name of sub-element 1.
// Needs the molecule table; without it only the sub-element count is checked.
void droplet_molecules(const ConstraintOptions& copt, const RestraintTables& rt,
                       RestraintRun& rr, const StructureState& st, const Topology& top,
                       const FileOptions& fopt);

}  // namespace quendar
