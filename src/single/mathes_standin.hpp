// Stand-in until the single-structure computations are built. Work type vib: vibrational analysis of the ndim coordinates x.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

void mathes(Partage& p, int32_t ndim, Array<double, 1>& x, Array<double, 1>& gr, double& etot);

}  // namespace quendar
