// Completion of the alchemical site list by the structure reader.
#pragma once

#include <cstdint>

#include "state/opt_alchemy.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Marks the atoms charged or polarizable at either end point; with `internal` the
// atom numbers of the list (file numbers 1..nrec) are mapped through neq first.
void alchemy_polarity(const AlchemyOptions& aopt, const StructureCounts& cnt, StructureArrays& arr, bool internal,
                      int32_t nrec);

// Turns the atom entries into internal numbering and expands the residue entries
// into one atom entry per transformed atom.
void alchemy_complete(AlchemyOptions& aopt, const StructureCounts& cnt, StructureArrays& arr);

}  // namespace quendar
