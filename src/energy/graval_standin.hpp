// Stand-in until its subsystem is built. Reduces the gradient gr to its measure grad; warns on a non-zero net force.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void graval(const Array<double, 1>& gr, double& grad, std::string_view label);

}  // namespace quendar
