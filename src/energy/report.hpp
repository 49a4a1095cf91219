// Results of an evaluation: the gradient measure with the net-force check, and the
// printed energy decomposition of a structure.
#pragma once

#include <string_view>

#include "state/array.hpp"

namespace quendar {

// grad = sqrt(sum of squared components) / particle count; warns when the gradients
// of all particles do not sum to zero.
void graval(const Array<double, 1>& gr, double& grad, std::string_view label);

// The energy decomposition on the listing when cmpi is set, then the performance
// report when asked for.
void presen(bool cmpi, double etot, double grad);

}  // namespace quendar
