// The trajectory-analysis section after its aggregate-extraction block: solvent,
// density and PMF items, read by foptan in the same reading.
#pragma once

#include "input/option_lines.hpp"
#include "state/options.hpp"

namespace quendar {

// The PMF coordinates refer to the restraint list (cftor, mctor_init); the phi/psi
// map (cmphi) asks for them as well.
void foptan_solvent(SolventAnalysisOptions& sopt, const ConstraintOptions& copt,
                    const TrajectoryOptions& topt, OptionSection& s);

}  // namespace quendar
