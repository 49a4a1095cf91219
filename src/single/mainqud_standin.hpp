// Stand-in until the single-structure computations are built. Work type QUD: quenching of xd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

void mainqud(Partage& p, Array<double, 1>& xd);

}  // namespace quendar
