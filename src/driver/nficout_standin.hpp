// First free unit number from ninit on.
#pragma once

#include <cstdint>

namespace quendar {

void nficout(int32_t ninit, int32_t& nfinal);

}  // namespace quendar
