// Stand-in until the dynamics code is built. Molecular dynamics of the current structure from xd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

void maindyna(Partage& p, const std::string& ficdon, Array<double, 1>& xd);

}  // namespace quendar
