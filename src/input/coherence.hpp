// Cross-option checks, derived settings and the run summary of a structure.
#pragma once

#include "state/array.hpp"

namespace quendar {

// Refuses option sets that cannot run together, derives the settings that depend on
// the options and the structure, and, with `cwrite`, prints the run summary.
void coherence(bool cwrite, Array<double>& x);

// The run summary block (with its two time-step checks and three settings).
void run_summary();

}  // namespace quendar
