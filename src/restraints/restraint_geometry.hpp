// Geometry shared by the restraint set-up and the restraint terms: the unsigned
// torsion angle with its conventional sign, and the molecules of the
// droplet-centre restraints.
#pragma once

#include "state/partage.hpp"

namespace quendar {

// Three-vectors of the restraint terms; particle i of a 3-per-particle array at
// places 3i-3..3i-1.
inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
inline const double* particle(const double* x, int32_t i) { return x + 3 * static_cast<int64_t>(i) - 3; }
inline double* particle(double* x, int32_t i) { return x + 3 * static_cast<int64_t>(i) - 3; }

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
