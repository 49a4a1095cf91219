// Stand-in until the periodic report and trajectory writers are built: the report of
// an optimisation step (iteration, stage, energy, gradient measure, energy change)
// and the frame of the trajectory through the structure writers.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/dyna_output.hpp"
#include "state/options.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Refreshes dyn.grad from pt (during an optimisation, pt holds the gradient or its
// negative), prints the optimisation lines on unit out and writes the frame of x on
// dyn.numout as noutput asks.
void dynout(int32_t out, const Options& opt, const RunState& run, const StructureState& st, DynaOutput& dyn,
            Array<double, 1>& x, const Array<double, 1>& pt, double deltat);

}  // namespace quendar
