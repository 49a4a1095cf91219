// Contiguous copies of the coordinates of the charge and charged sites, read by the
// pair passes of the fields.
#include "energy/site_coordinates.hpp"

#include <omp.h>

#include "base/parallel.hpp"

namespace quendar {

void duplicate_vector(StructureArrays& arr, const ForceFieldState& ff, GroupState& grp,
                      const Array<double>& x) {
  const double* xp = x.data();
  const bool sites = arr.qelec.allocated() && arr.nmet.allocated();
  const int32_t nc = grp.ncharge_tot, ne = ff.nnate;
  // Four values copied per site.
  const int64_t values = 4 * (static_cast<int64_t>(sites ? nc : 0) + ne);
#pragma omp parallel num_threads(team_for(values, between_passes_per_thread()))
  {
    if (sites) {
#pragma omp for schedule(static)
      for (int32_t k = 1; k <= nc; ++k) {
        const int32_t j = arr.nmet(k);
        arr.x_met(k) = xp[3 * (j - 1)];
        arr.y_met(k) = xp[3 * (j - 1) + 1];
        arr.z_met(k) = xp[3 * (j - 1) + 2];
        grp.rvwalc2_met(k) = arr.rvwalc2(j);
      }
    }
#pragma omp for schedule(static)
    for (int32_t k = 1; k <= ne; ++k) {
      const int32_t j = arr.natet(k);
      arr.xe_full(k) = xp[3 * (j - 1)];
      arr.ye_full(k) = xp[3 * (j - 1) + 1];
      arr.ze_full(k) = xp[3 * (j - 1) + 2];
      if (arr.rvwalc1_full.allocated()) arr.rvwalc1_full(k) = arr.rvwalc1(j);
    }
  }
}

}  // namespace quendar
