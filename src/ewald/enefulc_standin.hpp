// Stand-in until the term is built. Excluded-pair correction and reciprocal energy.
#pragma once

#include <cstdint>


namespace quendar {

void enefulc(const double* x, const double* pm1, double* gr, double& epol);

}  // namespace quendar
