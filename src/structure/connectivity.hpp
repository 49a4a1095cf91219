// Bond block of the .sle file: bond list, water groups and per-atom bond table.
#pragma once

#include <cstdint>

#include "state/groups.hpp"
#include "state/opt_alchemy.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Reads the bond block from the .sle file open on unit numsle, positioned after the
// centre records; nato is the number of atoms. Fills the bond list and the water
// groups of the group table.
void rconec(const AlchemyOptions& aopt, WorkType work, const RunState& run, const StructureCounts& cnt,
            const StructureArrays& arr, ConnectivityState& con, GroupState& grp, int32_t numsle, int32_t nato);

}  // namespace quendar
