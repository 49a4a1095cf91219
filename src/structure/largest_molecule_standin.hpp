// Stand-in until its subsystem is built: the molecule with the most atoms.
#pragma once

#include <cstdint>

namespace quendar {

void largest_molecule(int32_t& moli, bool& ctest);

}  // namespace quendar
