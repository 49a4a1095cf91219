// Stand-in until the term is built. Coulomb energy by molecular-group multipoles.
#pragma once

#include <cstdint>


namespace quendar {

void coulomb_fmm_new(const double* x, double& eqc, double& epr, double* gr);

}  // namespace quendar
