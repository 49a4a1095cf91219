// Bond block of the .sle file: bond list, water groups and per-atom bond table.
#pragma once

#include <cstdint>

namespace quendar {

// Reads the bond block from the .sle file open on unit numsle, positioned after the
// centre records; nato is the number of atoms.
void rconec(int32_t numsle, int32_t nato);

}  // namespace quendar
