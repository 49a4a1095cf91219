// Operations of the constraint and restraint options besides their section reader.
#pragma once

#include <cstdint>

#include "state/opt_constraint.hpp"

namespace quendar {

// Splits the first nvaleur atom-name list lines of atomf into catomh and natomh.
void cohar(ConstraintOptions& copt, int32_t nvaleur);
// Moves the kind word of every restraint list entry to field 4 and orders the
// entries F, R, A, others; sets mctorf, mctorr, mctora. Works on the first mctor
// entries of aftor.
void foptaf(ConstraintOptions& copt);

}  // namespace quendar
