// Cell grids: binning of points into box-shaped cells and the periodic fold of cell indices.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Folds one cell index back into 0..numtest; ndx = image shift + 1 (0 below, 1 inside, 2 above).
inline void celvec(int32_t numcel, int32_t numtest, int32_t& mx, int32_t& ndx) {
  ndx = 1;
  if (mx > numtest) {
    mx -= numcel;
    ndx = 2;
  } else if (mx < 0) {
    mx += numcel;
    ndx = 0;
  }
}

// Cell coordinate along one axis: truncation toward zero, clamped to 0..numtest.
inline int32_t cell_coord(float c, float half, float dinv, int32_t numtest) {
  const float t = (c + half) * dinv;
  int32_t m = t >= static_cast<float>(numtest) ? numtest : static_cast<int32_t>(t);
  if (m < 0) m = 0;
  return m;
}

void celsize(const StructureState& st, const GroupState& grp, ListState& ls,
             int32_t nflag, int32_t nlevel, const Array<float>& x);
void defcel(StructureState& st, const GroupState& grp, ListState& ls,
            int32_t nflag, int32_t nlevel, int32_t nlimit, Array<int32_t>& ncel1,
            Array<int32_t>& ncel2, const Array<float>& x);
void procel(int32_t nv, int32_t& ns1, Array<int32_t>& nvc);

}  // namespace quendar
