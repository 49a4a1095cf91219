// Stand-in until its subsystem is built: reference positions of the displacement test.
#pragma once

#include "state/array.hpp"

namespace quendar {

void xvinit(bool cflag, const Array<double>& xd);

}  // namespace quendar
