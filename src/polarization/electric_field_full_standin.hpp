// Stand-in until its subsystem is built. Full-range field of the permanent charges.
#pragma once

#include <cstdint>


namespace quendar {

void electric_field_full(const double* x, double* eelec);

}  // namespace quendar
