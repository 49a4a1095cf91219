// Stand-in until the single-structure computations are built. Residue-pair energies: accumulates (cflag false) or writes the .pin file (cflag true).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

void pair(Partage& p, bool cflag, Array<double, 1>& x, Array<double, 1>& p1, Array<double, 1>& gr);

}  // namespace quendar
