// Bond block of a structure: stored bonds, water groups, per-atom bond table and the
// capacities of the bond, angle and torsion lists.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

// Most bonds of one atom.
inline constexpr int32_t max_bonds_atom = 6;

struct ConnectivityState {
  int32_t nbond = 0;
  int32_t maxbon = 0, maxang = 0, maxtor = 0;
  Array<int32_t, 2> mbond;         // (1..2, 0..maxbon)
  Array<int32_t, 2> mtor;          // (1..4, 0..maxtor)
  // Bonds of each atom: count in row 0, bond indices in rows 1.. (0..most bonds of one
  // atom, 1..nato).
  Array<int32_t, 2> list_stretch;
  bool call_water = false;         // every atom belongs to a three-atom water
};

}  // namespace quendar
