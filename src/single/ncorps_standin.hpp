// Stand-in until the single-structure computations are built. Work type nco: N-body energy decomposition printed on unit numdata.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

void ncorps(Partage& p, Array<double, 1>& x, Array<double, 1>& gr, double& etot, int32_t numdata);

}  // namespace quendar
