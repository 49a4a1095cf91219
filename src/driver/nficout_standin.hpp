#pragma once
#include <cstdint>
namespace quendar {
// First unit number from ninit upwards that is not connected to a file.
void nficout(int32_t ninit, int32_t& nfinal);
}  // namespace quendar
