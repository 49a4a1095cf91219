// Stand-in until its subsystem is built. Work type ent: covariance data for entropy estimates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void entrop(Array<double, 1>& xd);

}  // namespace quendar
