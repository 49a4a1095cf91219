// Stand-in until its subsystem is built. Centre of mass, inertia tensor and rotational term of centres ninit..nfin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void inertie(bool cflag, int32_t ninit, int32_t nfin, int32_t nsize, Array<double, 1>& cmatom, Array<double, 1>& x);

}  // namespace quendar
