// The ion-ligand section of the per-frame analysis log: the pairs formed by the metal
// ions and their ligand atoms within the chelation distance.
#pragma once

#include <cstdint>

#include "state/structure_state.hpp"

namespace quendar {

// Writes the section of one frame on unit numfile. No structure carries ligand atoms
// (the ligand count stays 0), so the section holds its title, the count of chelating
// atoms when the structure has exactly one metal ion, and its closing line.
void dchelat(int32_t numfile, const StructureCounts& cnt);

}  // namespace quendar
