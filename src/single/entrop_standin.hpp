// Stand-in until the single-structure computations are built. Work type ent: covariance data for entropy estimates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

void entrop(Partage& p, Array<double, 1>& xd);

}  // namespace quendar
