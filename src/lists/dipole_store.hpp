// Offsets and sizes of the pair data the dipole solver keeps between iterations.
#pragma once

namespace quendar {

void dipole_store_sizes();

}  // namespace quendar
