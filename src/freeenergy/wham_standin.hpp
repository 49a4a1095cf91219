// Stand-in until the free-energy code is built. WHAM analysis over the structures as umbrella windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void wham(bool cflag, Array<double, 1>& x, int32_t ndim1, Array<double, 2>& prob, Array<double, 2>& gmoy_pmf);

}  // namespace quendar
