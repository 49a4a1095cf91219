// Stand-in until the single-structure computations are built. Work type opt: minimises the energy of x.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

void congra(Partage& p, Array<double, 1>& x, Array<double, 1>& gr, double& etot);

}  // namespace quendar
