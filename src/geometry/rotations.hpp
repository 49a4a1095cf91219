// Elementary rotations of a point about a Cartesian axis and the six orders of the
// three axes used by the superposition searches.
#pragma once

#include <cstdint>

namespace quendar {

// Rotates the point (xx, yy, zz) in place about axis naxe (1, 2, 3) by the angle of
// cosine ctheta and sine stheta: about axis 1, y' = c y + s z and z' = c z - s y, the
// other axes by cyclic exchange. Any other axis number leaves the point as it is.
void rotxyz(int32_t naxe, double& xx, double& yy, double& zz, double ctheta, double stheta);

// Axis order (nx, ny, nz) of permutation nperm: 1 (1,2,3), 2 (1,3,2), 3 (2,1,3),
// 4 (3,1,2), 5 (2,3,1), 6 (3,2,1). Any other nperm leaves the outputs as they were.
void permut(int32_t nperm, int32_t& nx, int32_t& ny, int32_t& nz);

}  // namespace quendar
