// Values of the restrained collective variables from a set of coordinates: the
// distance from a point to the droplet centre and between two centres (Å), a bond
// angle and a torsion (degrees). Every centre is the plain mean of its atoms.
#pragma once

#include <cstdint>

#include "state/partage.hpp"

namespace quendar {

// The records the coordinates of the restraint table are measured with.
struct CvRecords {
  const ConstraintOptions& copt;  // cftor_on_atoms
  const RestraintTables& rt;      // nctor
  const RestraintRun& rr;         // axe_cons, ncom_droplet
  const StructureState& st;       // periodicity, masses, atom count
  const Topology& top;            // molecules, segment-name groups
  const GroupState& grp;          // water groups
};

// The value of the coordinate of restraint-table entry i, of kind ncas (1 droplet
// distance, 2 distance between centres, 3 angle, 4 torsion), from x (particle a at
// x[3a-3..3a-1]). The torsion is signed: in (-180, 180] with cref = 0 and in
// [0, 360) with cref = 2 pi. omeg is left as it is for another kind and where the
// coordinate has no centre to measure from.
void varval(const CvRecords& cv, int32_t ncas, int32_t i, const double* x, double cref, double& omeg);

// The torsion without its sign, as the torsion restraint applies it: the angle of a
// signed torsion (radians, any turn) folded into [0, pi], and the slope of the fold.
double unsigned_torsion(double phi, double* slope = nullptr);

}  // namespace quendar
