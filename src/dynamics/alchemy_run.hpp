// The alchemical frame of a dynamics run: the preparation of the windows, the
// coupling set-up at the start of each global stage, the sampling every nalcm steps
// and the end of a stage with its free-energy summary <base>.fep.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// Checks the windows and sets the production length, the window layout, the results
// table and the first coupling pair; the parameters go to end 1.
void alchemy_prepare(Partage& p, Array<double>& xd);

// After a restart: the steps left in the stage (the windows closed and the steps of
// the current one are done) and the coupling value of every closed window.
void alchemy_restored(Partage& p);

// Coupling of the first window of stage p.icav (a restart in mid-stage keeps the
// restored pair) and the parameters switched there.
void alchemy_stage_start(Partage& p, Array<double>& xd);

// The potential energy and volume of a production step into the window's means.
void alchemy_step(Partage& p);

// The sampler at a production step whose count is a multiple of nalcm; nde is the
// counter of the running means (0 when a window closes).
void alchemy_sample(Partage& p, Array<double>& xd, int32_t& nde);

// The last window closed, the summary written, the table and counters reset.
void alchemy_stage_end(Partage& p, Array<double>& xd, int32_t& nde);

}  // namespace quendar
