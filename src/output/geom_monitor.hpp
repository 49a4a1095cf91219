// Relative placement of up to twenty groups of atoms (each a range of residues): for
// every pair the distance between the centroids (Å) and the angle between the axes
// of largest moment (degrees), the axes oriented by their direction at the first
// call of the process.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/dynamics_output_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Group k holds the atoms of the RMSD selection whose residue lies between
// nrefgm(2k-1) and nrefgm(2k). Writes gm.vgm; switches cangm off when there is
// nothing to monitor. A group without atoms leaves its pairs untouched.
void gmdyn(const Array<double>& xd, int32_t maxgm, const Table<int32_t, 1, 40>& nrefgm, const StructureState& st,
           bool& cangm, GeomMonitorState& gm);

// Position in vgm of the distance of groups i < j (the angle follows it).
inline int32_t gm_slot(int32_t i, int32_t j) { return 2 * (GeomMonitorState::max_groups * (i - 1) + j) - 1; }

}  // namespace quendar
