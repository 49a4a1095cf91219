// Stand-in until the term is built. Reciprocal-space field, energy and virial.
#pragma once

#include <cstdint>


namespace quendar {

// cno_dipole: the induced dipoles are left out of the sum.
void mrecm(bool cno_dipole, const double* x, int32_t ndopt, const int32_t* ntemp,
           const double* dtemp, const double* pm1, const double* pm2);

}  // namespace quendar
