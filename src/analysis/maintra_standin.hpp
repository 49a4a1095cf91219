// Stand-in until the analysis code is built. Work type tra: trajectory analysis.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

void maintra(Partage& p, Array<double, 1>& x, int32_t ndimprob, Array<double, 2>& prob, Array<double, 2>& gmoy_pmf);

}  // namespace quendar
