// Stand-in until the analysis code is built. Rotates a point about a Cartesian axis.
#pragma once

#include <cstdint>


namespace quendar {

void rotxyz(int32_t naxe, double& xx, double& yy, double& zz, double ctheta, double stheta);

}  // namespace quendar
