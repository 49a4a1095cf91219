// Stand-in until the structure writers are built. Writes the coordinates x as PDB records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

void wpdb(bool ctest, int32_t num, int32_t nlength, const std::string& nom2, Array<double, 1>& x, int32_t nditer);

}  // namespace quendar
