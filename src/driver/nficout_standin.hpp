#pragma once

namespace quendar {
// nfinal = the first unit from ninit upwards that is not connected.
void nficout(int ninit, int& nfinal);
}  // namespace quendar
