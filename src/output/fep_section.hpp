// Free-energy progress section of the restart file: estimator, stages, window, lambda,
// the accumulators of the current window and the per-window results valeur(1..ndim, i)
// of the windows niter_alc_start .. niter_alc.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/dynamics_output_state.hpp"
#include "state/opt_alchemy.hpp"

namespace quendar {

void coofep_write(int32_t unit, char chali, const FepProgress& fp, int32_t nitalch, const Array<double, 2>& valeur);

// What a read changes besides the progress record.
struct FepReadTargets {
  bool cancla = false;   // restraint coupling switch
  int32_t* nstepd = nullptr;  // production steps left
  double* ckfix1 = nullptr;   // first restraint force constant
};

// Reads the section standing on its method line (unit positioned before it).
// Returns false at the end of the file or on a malformed line; a window index outside
// the table stops the run.
bool coofep_read(int32_t unit, FepProgress& fp, const AlchemyOptions& aopt, Array<double, 2>& valeur,
                 const FepReadTargets& t);

}  // namespace quendar
