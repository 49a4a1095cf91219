// Induced dipole of the polarizable atoms of force-field type 1 over the analysed
// frames: per atom the mean magnitude (Debye) with its spread and the mean distance
// (Å) from the mass centre of the first segment of sub-element 1, then their average.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/opt_files.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Per selected atom the sums of |p| (e Å), |p|² and the distance; frames added.
struct LocalDipoleSums {
  std::vector<int32_t> ncenter;
  std::vector<std::array<double, 3>> mean_pm;
  int32_t ncount = 0;
  bool selected = false;
};

// The selection: in site order, the atoms with a polarizable site and type 1.
void local_dipole_select(const StructureState& st, const SiteCounts& sc, LocalDipoleSums& s);

// cflag false: adds the frame (xd positions, pm induced dipoles in e Å, both three per
// particle); the selection is made on the first call. cflag true: the report on
// unit out, nothing added; the sums are cleared for the next structure.
void mean_local_dipole(bool cflag, const FileOptions& fopt, const StructureState& st, const SiteCounts& sc,
                       const Array<double, 1>& xd, const Array<double, 1>& pm, LocalDipoleSums& s, int32_t out);

}  // namespace quendar
