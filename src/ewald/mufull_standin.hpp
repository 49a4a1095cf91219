// Stand-in until the term is built. Long-range or full-range field of the induced
// dipoles by the long-range method; the direct all-pairs method and the group
// multipoles are served.
#pragma once

#include <cstdint>

#include "state/partage.hpp"

namespace quendar {

void mufull(const Partage& p, int32_t ndebut, int32_t nfin, const double* x, int32_t ndopt,
            int64_t* ntemp, double* dtemp, const double* pm1, double* pm2, double* prec, double& epij);

}  // namespace quendar
