// Directory up to its first blank joined with a fixed file name up to its first blank.
#pragma once

#include <cstdint>
#include <string>

namespace quendar {

void namefic2(int32_t nlength, const std::string& nom1, const std::string& ext,
              std::string& nom2);

}  // namespace quendar
