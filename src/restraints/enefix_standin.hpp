// Stand-in until the term is built. Harmonic positional restraints.
#pragma once

#include <cstdint>


namespace quendar {

void enefix(const double* x, double& ed, double* gr);

}  // namespace quendar
