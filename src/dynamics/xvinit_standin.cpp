#include "dynamics/xvinit_standin.hpp"

#include <algorithm>

namespace quendar {

// The displacement statistics asked for with cflag belong to the dynamics and are
// not kept here.
void xvinit(const StructureCounts& cnt, StructureArrays& arr, bool, const Array<double>& xd) {
  if (!arr.xi.allocated() || arr.xi.size() < cnt.ntot_partc)
    arr.xi.allocate(Range(std::max(cnt.ntot_partc, 1)));
  for (int32_t k = 1; k <= cnt.ntot_partc; ++k) arr.xi(k) = xd(k);
}

}  // namespace quendar
