// Stand-in declaration until the driver's file helpers exist.
#pragma once

#include <cstdint>

namespace quendar {

// nfinal = the first unit >= ninit that is not connected.
void nficout(int32_t ninit, int32_t& nfinal);

}  // namespace quendar
