// Stand-in until its subsystem is built. Field of the permanent charges over the neighbour lists.
#pragma once

#include <cstdint>


namespace quendar {

void electric_field(bool cflag, const double* x, double* eelec);

}  // namespace quendar
