// Set-up operations of a dynamics stage: reference positions of the pair-list
// update test (and origins of the displacement series), and a new lap of the
// energy timers.
#pragma once

#include "state/array.hpp"
#include "state/dyna_output.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// xi <- xd for the ntot_partc components; with cflag also xdepi and xdep.
void xvinit(const StructureCounts& cnt, StructureArrays& arr, DynaOutput& dyn, bool cflag,
            const Array<double>& xd);

// Starts a new lap of the energy timers when the performance report is on.
void restart_dyn_timers();

}  // namespace quendar
