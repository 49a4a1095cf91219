// Stretch-torsion couplings of ST.FFM.
#pragma once

namespace quendar {

void defst();

}  // namespace quendar
