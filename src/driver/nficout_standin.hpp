#pragma once
#include <cstdint>
namespace quendar {
// First free unit number >= ninit.
void nficout(int32_t ninit, int32_t& nfinal);
}  // namespace quendar
