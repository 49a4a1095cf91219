// Stand-in until its subsystem is built. Reciprocal-space field, energy and virial.
#pragma once

#include <cstdint>


namespace quendar {

void mrecm(const double* x, int32_t ndopt, const int32_t* ntemp, const double* dtemp, const double* pm1, const double* pm2);

}  // namespace quendar
