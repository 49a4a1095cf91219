// Centre of mass and inertia tensor: not computed until the owner's code exists.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void inertie(bool cflag, int32_t ninit, int32_t nfin, int32_t nsize, Array<double>& cmatom, Array<double>& x);

}  // namespace quendar
