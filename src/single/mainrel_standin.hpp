// Stand-in until the single-structure computations are built. Work type rel: relaxation of xd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

void mainrel(Partage& p, Array<double, 1>& xd, double& etot);

}  // namespace quendar
