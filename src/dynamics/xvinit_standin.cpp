#include "dynamics/xvinit_standin.hpp"

#include <algorithm>

#include "state/partage.hpp"

namespace quendar {

// Copies the coordinates into the reference positions; the displacement statistics
// asked for with cflag belong to the dynamics and are not kept here.
void xvinit(bool, const Array<double>& xd) {
  auto& s = partage;
  if (!s.xi.allocated() || s.xi.size() < s.ntot_partc) s.xi.allocate(Range(std::max(s.ntot_partc, 1)));
  for (int32_t k = 1; k <= s.ntot_partc; ++k) s.xi(k) = xd(k);
}

}  // namespace quendar
