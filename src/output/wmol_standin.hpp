// Stand-in until the structure writers are built. Writes the coordinates x as a .mol file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void wmol(bool ctest, int32_t numfile, int32_t nlength, std::string& nomlocal, Array<double, 1>& x, double etot);

}  // namespace quendar
