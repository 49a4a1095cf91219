// Cross-option checks, derived settings and the run summary of a structure.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/dyna_output.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Refuses option sets that cannot run together, derives the settings that depend on
// the options and the structure (the options themselves, the cut-offs of the pair
// tables and the hydrogen bonds, the derived settings of the topology record), and,
// with `cwrite`, prints the run summary on `out`.
void coherence(int32_t out, Options& opt, RunState& run, StructureState& st, Topology& top,
               CheckedSettings& chk, const RestraintTables& rt,
               ForceFieldState& ff, const GroupState& grp, const ListState& ls, DynaOutput& dyn,
               bool cwrite, Array<double>& x);

// The run summary block (with its two time-step checks) on the listing unit `out`.
void run_summary(int32_t out, const Options& opt, const RunState& run, const StructureState& st,
                 const Topology& top, const CheckedSettings& chk, const RestraintTables& rt,
                 const ForceFieldState& ff, const GroupState& grp, const ListState& ls);

}  // namespace quendar
