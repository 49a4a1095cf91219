// Time-correlation functions of per-centre vectors: the three gradient levels of the
// time origin against those of the following frames of a formatted data file, as
// the mean over the centres of the scalar products, lag by lag.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/opt_solvent_analysis.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// ct(ni) += (1/nlength) sum_j pti_j . pt_j over nlength vectors of three components.
void correlt(int32_t nlength, int32_t ni, const double* pti, const double* pt, Array<double>& ct);

// One time origin: lag 1 is the origin itself (gr0, gr1, gr2 of st with themselves),
// lags 2..nlcor the gradients of the frames read from unit numxvg, which stands at
// the first record of the frame after the origin. Each frame is 3 natc records
// "(3x,f9.4,1x,f12.9,2x,f10.5,3(2x,f12.6))" (the last three fields: the gradient
// components of the three levels), then a separator: one record not blank in its
// first four columns, or a blank record and one more. After the last lag the unit is back where it stood; a file that ends
// first keeps the lags read and is left at its end; a record that does not read
// stops the run. pt, the momenta of the origin, is turned into velocities.
void correl(const SolventAnalysisOptions& sopt, const StructureState& st, int32_t numxvg, Array<double>& pt,
            Array<double>& ct0, Array<double>& ct1, Array<double>& ct2);

// Covariance analysis of the correlation module: nothing to do.
void anacov();

}  // namespace quendar
