// Stand-in until the term is built. Harmonic distance, angle and torsion restraints.
#pragma once

#include <cstdint>


namespace quendar {

void ephi(const double* x, double& epp, double* gr);

}  // namespace quendar
