// Stand-in until the analysis code is built. Aggregate extraction on units numex and numpot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void extract(int32_t ndim1, int32_t ndim2, Array<double, 1>& xd, Array<double, 1>& pm, Array<double, 1>& vpot, Array<double, 1>& eelec, Array<int32_t, 2>& nd2, double d1_prec, double d2_prec, int32_t numex, int32_t numpot);

}  // namespace quendar
