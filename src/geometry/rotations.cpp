// Elementary axis rotations and axis orders.
#include "geometry/rotations.hpp"

namespace quendar {

void rotxyz(int32_t naxe, double& xx, double& yy, double& zz, double ctheta, double stheta) {
  // About axis 1: y' = c y + s z, z' = c z - s y; the other axes alike. An axis
  // number other than 1, 2 or 3 leaves the point where it is.
  double* a = &yy;
  double* b = &zz;
  if (naxe < 1 || naxe > 3) return;
  if (naxe == 2) {
    a = &zz;
    b = &xx;
  } else if (naxe == 3) {
    a = &xx;
    b = &yy;
  }
  const double p = *a, q = *b;
  *a = ctheta * p + stheta * q;
  *b = ctheta * q - stheta * p;
}

void permut(int32_t nperm, int32_t& nx, int32_t& ny, int32_t& nz) {
  static constexpr int32_t order[6][3] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {3, 1, 2}, {2, 3, 1}, {3, 2, 1}};
  if (nperm < 1 || nperm > 6) return;
  nx = order[nperm - 1][0];
  ny = order[nperm - 1][1];
  nz = order[nperm - 1][2];
}

}  // namespace quendar
