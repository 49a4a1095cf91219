// Stand-in until the term is built. Charge-dipole gradient of a pseudo-particle site, short level.
#pragma once

#include <cstdint>

namespace quendar {

void grade2s1(int32_t n1, int32_t ndom, double dlim, const double* x, int64_t loc_ncharge_tot, double* gtx, double* gty, double* gtz, double* gr, double& virt);

}  // namespace quendar
